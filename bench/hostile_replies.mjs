// Hostile tutor replies in the real window: for each, the longest time the page does not
// answer (the longest gap of a heartbeat that runs in the page every few milliseconds) while
// the reply streams in from the stand-in server and is stored, and again while the session
// is opened later with the stored reply. The floor is the same figure for a short ordinary
// reply, measured in the same run. Run by window.sh: bench/window.sh hostile_replies.
import { drawerButton, reload, startApp } from "./window.mjs";

const para = "Um parágrafo com **negrito**, _itálico_, `código`, $x^2$ e uma [ligação](https://example.org).\n\n";
const fraction = (n) => {
  let f = "x";
  for (let i = 0; i < n; i++) f = `\\frac{${f}}{2}`;
  return f;
};
const fence = (kind, body) => "```zq-" + kind + "\n" + JSON.stringify(body) + "\n```";

const CASES = [
  ["floor: a short reply", "Vamos lá: $x^2$ é uma **parábola**."],
  ["fractions nested 20 deep", `$$${fraction(20)}$$`],
  ["fractions nested 30 deep", `$$${fraction(30)}$$`],
  ["1 MB of Markdown", para.repeat(Math.ceil((1 << 20) / para.length)).slice(0, 1 << 20)],
  ["1,000 formulas", Array.from({ length: 1000 }, (_, i) => `$x_{${i}} + \\frac{a}{b}$`).join(" ")],
  [
    "a card with 10,000 options",
    fence("question", { kind: "choice", prompt: "?", options: Array.from({ length: 10000 }, (_, i) => `opção ${i}`) }),
  ],
  [
    "a plan of 10,000 steps",
    fence("plan", {
      goal: "g",
      nodes: Array.from({ length: 10000 }, (_, i) => ({
        id: `n${i}`,
        label: `Passo ${i}`,
        status: "todo",
        deps: i ? [`n${i - 1}`] : [],
      })),
    }),
  ],
  ["20,000 nested emphasis markers", "*".repeat(10000) + "a" + "*".repeat(10000)],
  ["quotes 3,000 deep", ">".repeat(3000) + " a"],
  ["a list 300 deep", Array.from({ length: 300 }, (_, i) => "  ".repeat(i) + "- a").join("\n")],
];

const HEARTBEAT = `
  window.__beat = { max: 0, last: performance.now(), on: true };
  const c = new MessageChannel();
  c.port1.onmessage = () => {
    const b = window.__beat, now = performance.now();
    b.max = Math.max(b.max, now - b.last);
    b.last = now;
    if (b.on) setTimeout(() => c.port2.postMessage(0), 2);
  };
  c.port2.postMessage(0);`;

const app = await startApp("vardel-bench-hostile-");
const { driver, call, control } = app;
try {
  const ids = [];
  for (const [title] of CASES) {
    const s = await call("session_create", { title, goal: "g", mode: "teach", docId: null });
    await call("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender." } });
    ids.push(s.id);
  }
  await reload(driver);
  const crumbIs = (title) =>
    driver.executeScript(
      `return document.querySelector(".topbar .crumb.current")?.textContent === ${JSON.stringify(title)}`,
    );
  const open = async (title) => {
    await driver.executeScript(`${drawerButton(title)}.click()`);
    await driver.wait(() => crumbIs(title), 600000);
  };
  const home = () =>
    driver.executeScript(`[...document.querySelectorAll(".crumb")].find((c) => c.textContent === "Início").click()`);
  const stored = async (id) => (await call("session_get", { id })).messages.at(-1)?.role === "assistant";
  const idle = () =>
    driver.wait(async () => driver.executeScript(`return !document.querySelector(".send-btn.stop")`), 600000);
  /** Runs `work` with the heartbeat on; then lets the page settle for a second. Answers the longest gap, ms. */
  const longestGap = async (work) => {
    await driver.executeScript(HEARTBEAT);
    await work();
    await driver.sleep(1000);
    return driver.executeScript("window.__beat.on = false; return window.__beat.max");
  };
  // The typesetter is loaded before anything is measured.
  await driver.sleep(3000);

  console.log("longest time the page did not answer (ms): streamed and stored / session opened again");
  for (const [i, [title, text]] of CASES.entries()) {
    await control("/_test/script", { replies: [{ path: "/v1/messages", tutor: { text, chunk: 1 << 14 } }] });
    const streamed = await longestGap(async () => {
      await open(title);
      await driver.wait(() => stored(ids[i]), 600000);
      await idle();
    });
    await home();
    const reopened = await longestGap(() => open(title));
    console.log(
      `${title.padEnd(32)} ${(text.length / 1024).toFixed(0).padStart(6)} KB  ${streamed.toFixed(0).padStart(7)}  ${reopened.toFixed(0).padStart(7)}`,
    );
  }
} finally {
  await app.stop();
}
