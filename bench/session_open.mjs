// Opening a stored session of 500 messages (tutor replies in Markdown, a formula in every
// other one) from the drawer in the real window: from the click to the end of the frame that
// paints the conversation with its last message, formulas typeset. Beside it, measured in the
// same run from the same home screen: an empty session, and 500 messages of the same lengths in
// plain text. Also the web process's memory once that session is open, beside its memory on
// the home screen before. Run by window.sh.
import { drawerButton, FORMULAS, memory, ms, ratio, reload, spread, startApp } from "./window.mjs";

const MESSAGES = Number(process.env.MESSAGES ?? 500);
const ROUNDS = Number(process.env.ROUNDS ?? 5);

/** The body of the i-th message (oldest first; even ones are the learner's), marked up or plain. */
function body(i, rich) {
  if (i % 2 === 0) return { text: `Entendi a parte ${i / 2 + 1}. Pode mostrar outro exemplo com números?` };
  const k = (i - 1) / 2;
  const formula = k % 2 === 0 ? FORMULAS[(k / 2) % FORMULAS.length] : "";
  const parts = rich
    ? [
        `### Exemplo ${k + 1}`,
        "Vamos por partes. Primeiro **identifique** a função e depois aplique a regra com *calma*.",
        formula && `A regra que usamos: ${formula}`,
        "- escreva a função;\n- derive termo a termo;\n- confira com `x = 2`.",
        "Me diga se algo não ficou claro antes de seguirmos para o próximo passo.",
      ]
    : [
        `Exemplo ${k + 1}`,
        "Vamos por partes. Primeiro identifique a função e depois aplique a regra com calma.",
        formula && `A regra que usamos: ${formula.replace(/[$\\{}^_]/g, "")}`,
        "escreva a função; derive termo a termo; confira com x igual a 2.",
        "Me diga se algo não ficou claro antes de seguirmos para o próximo passo.",
      ];
  return { text: parts.filter(Boolean).join("\n\n") };
}

const app = await startApp("vardel-bench-open-");
const { driver, driverPid, run, call } = app;
try {
  const sessions = [
    ["Vazia", 0, false],
    ["Texto simples", MESSAGES, false],
    ["Conversa longa", MESSAGES, true],
  ];
  for (const [title, count, rich] of sessions) {
    const s = await call("session_create", { title, goal: "derivadas", mode: "teach", docId: null });
    const bodies = Array.from({ length: count }, (_, i) => body(i, rich));
    await run(`
      const bodies = ${JSON.stringify(bodies)};
      for (let i = 0; i < bodies.length; i++)
        await window.__VARDEL__.invoke("message_add", { sessionId: ${JSON.stringify(s.id)}, role: i % 2 ? "assistant" : "user", body: bodies[i] });`);
  }
  await reload(driver);

  /** Opens the session from the home screen; {read, painted} in ms from the click. */
  const openFromHome = async (title, count) => {
    await run(`
      document.querySelector(".topbar .link-crumb")?.click();
      while (!document.getElementById("goal-input")) await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
    return run(`
      const count = ${count};
      const ready = () => {
        const column = document.querySelector(".session-screen .conversation-column");
        if (!column || !document.querySelector(".phase-pill") || column.querySelector(".math-pending")) return false;
        // The conversation is drawn to its last message (the older ones need not all be in the page).
        const last = [...column.querySelectorAll("[data-msg]")].at(-1);
        return count === 0 ? !last : !!last && last.textContent.includes("Exemplo " + count / 2);
      };
      const start = performance.now();
      let inDom;
      await new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          if (!ready()) return;
          seen.disconnect();
          inDom = performance.now();
          requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = resolve; c.port2.postMessage(0); });
        });
        seen.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        ${drawerButton(title)}.click();
      });
      return { inDom: inDom - start, painted: performance.now() - start };`);
  };
  // How long the stored conversation takes to come from the program alone, measured apart
  // right after each opening; the drawing figure is what remains before the last message is in.
  const readTime = async (title) => {
    const id = (await call("sessions_list")).find((s) => s.title === title).id;
    return run(
      `const t = performance.now(); await window.__VARDEL__.invoke("session_get", { id: ${JSON.stringify(id)} }); return performance.now() - t;`,
    );
  };

  // The web process's memory on the home screen, then with the long session open; the first
  // opening loads the typesetter as well.
  const settle = () => new Promise((r) => setTimeout(r, 3000));
  await settle();
  const webMemory = () => memory(driverPid).groups.WebKitWebProcess ?? NaN;
  const idleMemory = webMemory();
  const first = await openFromHome("Conversa longa", MESSAGES);
  await settle();
  const openMemory = webMemory();
  const results = Object.fromEntries(sessions.map(([title]) => [title, { inDom: [], painted: [], read: [] }]));
  for (let r = 0; r < ROUNDS; r++) {
    for (const [title, count] of sessions) {
      const t = await openFromHome(title, count);
      results[title].inDom.push(t.inDom);
      results[title].painted.push(t.painted);
      results[title].read.push(await readTime(title));
    }
  }
  const median = (title, key) => spread(results[title][key]).median;
  const line = (title) => {
    const [painted, inDom, read] = ["painted", "inDom", "read"].map((k) => median(title, k));
    return `${ms(painted)} to the painted frame: reading ${ms(read)}, drawing the messages in the page ${ms(inDom - read)}, style, layout and paint ${ms(painted - inDom)}`;
  };
  const rich = median("Conversa longa", "painted");
  const plain = median("Texto simples", "painted");
  const empty = median("Vazia", "painted");
  console.log(`opening a session of ${MESSAGES} stored messages from the home screen (median of ${ROUNDS}):`);
  console.log(`  Markdown and formulas: ${line("Conversa longa")}`);
  console.log(`    first opening, typesetter loading included: ${ms(first.painted)}`);
  console.log(`  floor, plain text:     ${line("Texto simples")}`);
  console.log(`  floor, empty session:  ${line("Vazia")}`);
  console.log(
    `  ratio: ${ratio(rich, plain)} plain text, ${ratio(rich, empty)} the empty session; Markdown and formulas add ${ms(rich - plain)}, the ${MESSAGES} messages ${ms(plain - empty)}`,
  );
  console.log(
    `web process memory (PSS): ${openMemory.toFixed(1)} MiB with that session open, ${(openMemory - idleMemory).toFixed(1)} MiB over the home screen before it (${idleMemory.toFixed(1)} MiB)`,
  );
} finally {
  await app.stop();
}
