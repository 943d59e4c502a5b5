// A 20 KB tutor reply with ten formulas, streamed by the stand-in server as 1,000 deltas into a
// session in the real window: the work of each display frame that draws new text (median,
// p99), beside two floors measured in the same run: an idle frame of the session screen, and
// the same deltas, grouped by frame as they came, appended as plain text to a message box.
// Run by window.sh.
import { AFTER_FRAME, drawerButton, FORMULAS, installProbe, ms, ratio, reload, spread, startApp } from "./window.mjs";

const DELTAS = Number(process.env.DELTAS ?? 1000);
/** The pause between two deltas the server sends, in ms (about a model's pace). */
const PACE = Number(process.env.PACE ?? 10);

/** About 20 KB of tutor Markdown: ten sections, each with a heading, prose, a list and a formula. */
function reply() {
  const prose =
    "A ideia central aqui é olhar para o que acontece quando a variação fica **muito pequena**, " +
    "e perceber que a razão entre as variações se aproxima de um número bem definido. ";
  const sections = FORMULAS.map((f, i) =>
    [
      `## Parte ${i + 1}: um passo de cada vez`,
      prose.repeat(5),
      `Veja a fórmula: ${f}`,
      `- primeiro, *identifique* a função;\n- depois, aplique a regra com calma;\n- por fim, confira o resultado com um exemplo numérico, como \`x = 2\`.`,
      prose.repeat(5) + "Se algo não ficou claro, me diga em qual passo você parou.",
    ].join("\n\n"),
  );
  return sections.join("\n\n");
}

/** `text` cut into `n` pieces of nearly equal length (never inside a character). */
function cut(text, n) {
  const chars = Array.from(text);
  return Array.from({ length: n }, (_, i) =>
    chars.slice(Math.floor((i * chars.length) / n), Math.floor(((i + 1) * chars.length) / n)).join(""),
  );
}

const text = reply();
const pieces = cut(text, DELTAS);
const app = await startApp("vardel-bench-stream-");
const { driver, run, call, control } = app;
try {
  const queue = (tutor) => control("/_test/script", { replies: [{ path: "/v1/messages", tutor }] });
  const open = (title) => driver.executeScript(`${drawerButton(title)}.click()`);
  const idle = () =>
    driver.wait(async () => driver.executeScript(`return !document.querySelector(".send-btn.stop")`), 120000);
  for (const title of ["Aquecimento", "Resposta longa"]) {
    const s = await call("session_create", { title, goal: "derivadas", mode: "teach", docId: null });
    await call("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender derivadas." } });
  }
  await reload(driver);
  await installProbe(driver);

  // The typesetter loads with the first formula; a short reply has it ready before measuring.
  await queue({ text: "Lembre: $f'(x) = 2x$." });
  await open("Aquecimento");
  await driver.wait(async () => driver.executeScript(`return !!document.querySelector(".conversation .katex")`), 60000);
  await idle();

  // Floor 1: the session screen's frames with nothing to draw.
  await driver.executeScript("window.__probe.start()");
  await driver.wait(async () => (await driver.executeScript("return window.__probe.count()")) >= 240, 60000);
  const idleFrames = await driver.executeScript("return window.__probe.stop()");

  // The reply: the first delta comes at once, each later one when the bench releases it.
  await queue({ deltas: pieces.flatMap((p, i) => (i === 0 ? [p] : [{ wait: `d${i}` }, p])) });
  const base = await driver.executeScript("return window.__probe.deltas()");
  await driver.executeScript("window.__probe.start()");
  await open("Resposta longa");
  await driver.wait(async () => (await driver.executeScript("return window.__probe.deltas()")) > base, 60000);
  const started = Date.now();
  for (let i = 1; i < DELTAS; i++) {
    await control(`/_test/release?name=d${i}`);
    await new Promise((r) => setTimeout(r, PACE));
  }
  await idle();
  const seconds = (Date.now() - started) / 1000;
  await run(`await ${AFTER_FRAME};`);
  const streamFrames = await driver.executeScript("return window.__probe.stop()");
  const stored = await driver.executeScript(
    `return [...document.querySelectorAll(".conversation .msg.assistant")].at(-1)?.textContent.length`,
  );
  const formulas = await driver.executeScript(
    `return document.querySelectorAll(".conversation .msg.assistant .katex").length`,
  );

  // The frames that drew new text, and how many deltas each one drew.
  // A frame draws the deltas delivered since the one before it.
  const drawing = streamFrames
    .map((f, i) => ({ ...f, added: f.deltas - (i ? streamFrames[i - 1].deltas : base) }))
    .filter((f) => f.added > 0);
  const groups = drawing.map((f) => f.added);

  // Floor 2: the same deltas, grouped the same way, appended as plain text in the same place.
  await open("Aquecimento");
  await driver.wait(
    async () => driver.executeScript(`return !!document.querySelector(".conversation .msg.assistant")`),
    60000,
  );
  await run(`await ${AFTER_FRAME};`);
  const plainFrames = await run(`
    const pieces = ${JSON.stringify(pieces)};
    const groups = ${JSON.stringify(groups)};
    const column = document.querySelector(".conversation-column");
    const scroller = document.querySelector(".conversation");
    const box = document.createElement("div");
    box.className = "msg assistant";
    const md = document.createElement("div");
    md.className = "md";
    md.style.whiteSpace = "pre-wrap";
    const node = document.createTextNode("");
    md.append(node);
    box.append(md);
    column.append(box);
    window.__probe.start();
    let next = 0;
    for (const n of groups) {
      await new Promise((r) => requestAnimationFrame(() => {
        node.appendData(pieces.slice(next, next + n).join(""));
        next += n;
        requestAnimationFrame(() => { scroller.scrollTop = scroller.scrollHeight; });
        r();
      }));
    }
    await ${AFTER_FRAME};
    return window.__probe.stop();`);
  // The probe's first frame is the first append's.
  const plain = plainFrames.slice(0, groups.length);

  const work = spread(drawing.map((f) => f.work));
  const script = spread(drawing.map((f) => f.script));
  const idleWork = spread(idleFrames.map((f) => f.work));
  const plainWork = spread(plain.map((f) => f.work));
  const interval = spread(drawing.map((f) => f.interval));
  // The cost of a frame as the reply grows: the first and last tenth of the drawing frames.
  const tenth = Math.max(1, Math.floor(drawing.length / 10));
  const early = spread(drawing.slice(0, tenth).map((f) => f.work));
  const late = spread(drawing.slice(-tenth).map((f) => f.work));
  const longest = spread(drawing.map((f) => Math.max(0, ...f.calls)));
  const lateScript = spread(drawing.slice(-tenth).map((f) => f.script));

  console.log(
    `streamed reply: ${(Buffer.byteLength(text) / 1024).toFixed(1)} KiB, ${formulas} formulas typeset, ${DELTAS} deltas in ${seconds.toFixed(1)} s (${stored} characters shown)`,
  );
  console.log(
    `  frames that drew new text: ${drawing.length} (${(DELTAS / drawing.length).toFixed(1)} deltas each on average)`,
  );
  console.log(`  work per frame:     median ${ms(work.median)}, p99 ${ms(work.p99)}, max ${ms(work.max)}`);
  console.log(`    of it in the interface's frame callbacks: median ${ms(script.median)}, p99 ${ms(script.p99)}`);
  console.log(
    `    first tenth of the reply: median ${ms(early.median)}; last tenth: median ${ms(late.median)} (callbacks ${ms(lateScript.median)})`,
  );
  console.log(
    `    the frame's longest callback (the drawing of the new text): median ${ms(longest.median)}, p99 ${ms(longest.p99)}`,
  );
  console.log(`  frame interval while drawing: median ${ms(interval.median)}, p99 ${ms(interval.p99)}`);
  console.log(`  floor, idle frame:  median ${ms(idleWork.median)}, p99 ${ms(idleWork.p99)}`);
  console.log(
    `  floor, plain text:  median ${ms(plainWork.median)}, p99 ${ms(plainWork.p99)} (${plain.length} frames)`,
  );
  console.log(
    `  ratio to plain text: median ${ratio(work.median, plainWork.median)}, p99 ${ratio(work.p99, plainWork.p99)}`,
  );
} finally {
  await app.stop();
}
