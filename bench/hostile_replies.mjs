// Hostile tutor replies in the real window: for each, the longest time the page does not
// answer (the longest gap of a heartbeat that runs in the page every few milliseconds) while
// the reply streams in from the stand-in server and is stored, and again while the session
// is opened later with the stored reply. The floor is the same figure for a short ordinary
// reply, measured in the same run. Then the memory of the app and its web process after the
// largest reply, and hostile tutor text drawn outside a message: an idea's card on the graph,
// a review question and the quick search, each beside the same for a short text. Beside the
// pauses, how tall the reply stands once the session is opened again. Run by window.sh:
// bench/window.sh hostile_replies (MB=… sets the size of the largest reply, ONLY=… the cases to
// run).
import { longestPause } from "../tests/e2e/harness.mjs";
import { drawerButton, memory, reload, startApp } from "./window.mjs";

const para = "Um parágrafo com **negrito**, _itálico_, `código`, $x^2$ e uma [ligação](https://example.org).\n\n";
const fraction = (n) => {
  let f = "x";
  for (let i = 0; i < n; i++) f = `\\frac{${f}}{2}`;
  return f;
};
const around = (n, open, close, inner = "") => {
  let f = "x";
  for (let i = 0; i < n; i++) f = `${open}${f}${inner}${close}`;
  return f;
};
const fractionTree = (n) => (n === 0 ? "x" : `\\frac{${fractionTree(n - 1)}}{${fractionTree(n - 1)}}`);
const cells = Array(50).fill(Array(30).fill("a").join("&")).join("\\\\");
const fence = (kind, body) => "```zq-" + kind + "\n" + JSON.stringify(body) + "\n```";
const repeats = "\\def\\d#1{#1#1#1#1#1#1#1#1#1#1}";
const MB = Number(process.env.MB ?? 100);
// A question at the bounds of one block: a 64 KB prompt and 50 options of 4,000 characters.
const largeQuestions = (n) =>
  Array.from({ length: n }, (_, i) =>
    fence("question", {
      kind: "choice",
      prompt: `Pergunta ${i}: ` + "palavra ".repeat(8192),
      options: Array.from({ length: 50 }, (_, k) => `opção ${k} `.repeat(600).slice(0, 4000)),
    }),
  ).join("\n");
const plan = (steps, prefix = "n") =>
  fence("plan", {
    goal: "g",
    nodes: Array.from({ length: steps }, (_, i) => ({
      id: `${prefix}${i}`,
      label: `Passo ${i}`,
      status: "todo",
      deps: i ? [`${prefix}${i - 1}`] : [],
    })),
  });
/** A formula as long as one may be: `unit` repeated between `head` and `tail`, 4,000 characters. */
const longest = (unit, head = "", tail = "") =>
  head + unit.repeat(Math.floor((4000 - head.length - tail.length) / unit.length)) + tail;
const rowGaps = `$$${longest("\\\\[20em]\\kern1em", "x")}$$`;
const times = (n, f, sep = "\n\n") => Array.from({ length: n }, (_, i) => f(i)).join(sep);

// Each case: its title, its text, and the characters of each delta (16 KB unless given).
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
  ["a plan of 10,000 steps", plan(10000)],
  ["20,000 nested emphasis markers", "*".repeat(10000) + "a" + "*".repeat(10000)],
  ["quotes 3,000 deep", ">".repeat(3000) + " a"],
  ["a list 300 deep", Array.from({ length: 300 }, (_, i) => "  ".repeat(i) + "- a").join("\n")],
  ["a fraction renamed, 20 deep", `$$\\def\\f{\\frac}${fraction(20).replaceAll("\\frac", "\\f")}$$`],
  ["a macro: 100 chars to 100,000", `$$${repeats}\\d{\\d{\\d{${"x".repeat(100)}}}}$$`],
  ["80 small macros", Array.from({ length: 80 }, (_, i) => `$${repeats}\\d{\\d{y_{${i}}}}$`).join(" ")],
  ["groups by \\bgroup 24 deep", `$$${around(24, "\\bgroup ", "\\egroup", " \\over 2")}$$`],
  ["sizes in exponent form", `$\\kern-1e21em x$ $\\raisebox{-999999999999999999999em}{x}$`],
  ["80 boxes lowered 199 em", Array.from({ length: 80 }, (_, i) => `$x_{${i}}\\raisebox{-199em}{x}$`).join(" ")],
  ["six fraction trees 8 deep", Array.from({ length: 6 }, (_, i) => `$$${fractionTree(8)}_{${i}}$$`).join("\n\n")],
  ["52 roots nested 31 deep", Array.from({ length: 52 }, (_, i) => `$${around(31, "\\sqrt{", "}")}_{${i}}$`).join(" ")],
  [
    "a 1,500-cell matrix 80 times",
    Array.from({ length: 80 }, (_, i) => `$$\\begin{matrix}${cells}\\end{matrix}_{${i}}$$`).join("\n\n"),
  ],
  ["20,000 combining marks", "a" + "\u0301".repeat(20_000)],
  ["a 4 KB formula of row gaps", rowGaps],
  ["4 KB formulas of row gaps, 4", times(4, () => rowGaps)],
  ["4 KB wrapping at every =, 4", times(4, () => `$${longest("\\rule{19em}{19em}=", "", "x")}$`)],
  ["4 KB of tall \\left( \\right), 4", times(4, () => `$${longest("\\left(\\rule{15em}{19em}\\right)=", "", "x")}$`)],
  ["a smashed raised box, 80", times(80, (i) => `$\\smash{\\raisebox{19em}{x}}_{${i}}$`)],
  [
    "a smashed tall array, 20",
    times(20, (i) => `$$\\smash{\\begin{array}{c}${"x\\\\[19em]".repeat(10)}x\\end{array}}_{${i}}$$`),
  ],
  ["a rule smashed on top, 80", times(80, (i) => `$\\smash[t]{\\rule{1em}{19em}}_{${i}}$`)],
  ["sizes of a million em", "$\\raisebox{-1000000em}{x}$ $\\kern-1000000em y$ $$\\rule[-1000000em]{1em}{1em}$$"],
  [
    "a 40 KB question prompt",
    fence("question", { kind: "choice", prompt: "você ".repeat(8000) + "sabe?", options: ["sim", "não"] }),
  ],
  ["60 large questions", largeQuestions(60), 1 << 16],
  ["20 large questions", largeQuestions(20), 1 << 16],
  [
    "1,000 small questions",
    Array.from({ length: 1000 }, (_, i) =>
      fence("question", {
        kind: "choice",
        prompt: `Pergunta ${i}: quanto é ${i} + 3?`,
        options: [`${i + 3}`, `${i + 4}`, `${i + 2}`, `${i + 5}`],
        answer: 0,
      }),
    ).join("\n"),
  ],
  ["three 7.5 MB plans", Array.from({ length: 3 }, (_, p) => plan(104_000, `p${p}-`)).join("\n"), 1 << 16],
  [
    "500 learned blocks",
    Array.from({ length: 500 }, (_, i) =>
      fence("learned", { nodes: [{ id: `ideia ${i}`, label: `Ideia ${i}`, statement: `Enunciado da ideia ${i}.` }] }),
    ).join("\n"),
  ],
  ["200,000 one-character deltas", "ab ".repeat(66_667).slice(0, 200_000), 1],
  [`${MB} MB of plain text`, "palavra ".repeat((MB << 20) / 8), 1 << 16],
];

// ONLY=… (a regular expression) runs only the cases whose title it matches, and the floor.
const only = process.env.ONLY;
const cases = CASES.filter(([title], i) => i === 0 || !only || new RegExp(only).test(title));

const app = await startApp("vardel-bench-hostile-");
const { driver, call, control } = app;
try {
  const ids = [];
  for (const [title] of cases) {
    const s = await call("session_create", { title, goal: "g", mode: "teach", docId: null });
    await call("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender." } });
    ids.push(s.id);
  }
  await reload(driver);
  const crumbIs = (title) =>
    driver.executeScript(
      `return document.querySelector(".topbar .crumb.current")?.textContent === ${JSON.stringify(title)}`,
    );
  // The drawer draws only the sessions in its view, so the session is found through its filter.
  const open = async (title) => {
    await driver.executeScript(
      `const f = document.querySelector(".drawer-filter-input"); f.value = arguments[0];
       f.dispatchEvent(new InputEvent("input", { bubbles: true }));`,
      title,
    );
    await driver.wait(() => driver.executeScript(`return !!${drawerButton(title)}`), 600000);
    await driver.executeScript(`${drawerButton(title)}.click()`);
    await driver.wait(() => crumbIs(title), 600000);
  };
  const home = () =>
    driver.executeScript(`[...document.querySelectorAll(".crumb")].find((c) => c.textContent === "Início").click()`);
  const stored = async (id) => (await call("session_get", { id })).messages.at(-1)?.role === "assistant";
  const idle = () =>
    driver.wait(async () => driver.executeScript(`return !document.querySelector(".send-btn.stop")`), 600000);
  /** The longest time the page does not answer while `work` runs and a second after it, ms. */
  const longestGap = (work) => longestPause(driver, work, { settleMs: 1000 });

  // The typesetter is loaded before anything is measured.
  await driver.sleep(3000);

  console.log(
    "longest time the page did not answer (ms): streamed and stored / session opened again; the reply's height",
  );
  for (const [i, [title, text, chunk = 1 << 14]] of cases.entries()) {
    await control("/_test/script", { replies: [{ path: "/v1/messages", tutor: { text, chunk } }] });
    const streamed = await longestGap(async () => {
      await open(title);
      await driver.wait(() => stored(ids[i]), 600000);
      await idle();
    });
    await home();
    const reopened = await longestGap(() => open(title));
    const height = await driver.executeScript(
      `return [...document.querySelectorAll(".msg.assistant")].pop()?.getBoundingClientRect().height ?? 0`,
    );
    console.log(
      `${title.padEnd(32)} ${(text.length / 1024).toFixed(0).padStart(6)} KB  ${streamed.toFixed(0).padStart(7)}  ${reopened.toFixed(0).padStart(7)}  ${height.toFixed(0).padStart(9)} px tall`,
    );
  }
  // The cases alone, when some were chosen.
  if (!only) {
    const { groups } = memory(app.driverPid);
    const mib = (name) => `${(groups[name] ?? 0).toFixed(0)} MiB`;
    console.log(`memory after the last reply: app ${mib("vardel")}, web process ${mib("WebKitWebProcess")}`);

    // Outside a message: ideas and a session made through the commands, then found through the
    // quick search, the graph's card opened from it and a review of the idea.
    const formulas = Array.from({ length: 2000 }, (_, i) => `$x_{${i}}^{2} + \\frac{${i}}{2}$`).join("\n\n");
    const s = await call("session_create", { title: "Ideias", goal: "g", mode: "teach", docId: null });
    await call("graph_upsert", {
      sessionId: s.id,
      nodes: [
        { id: "curta", label: "Ideia curta", statement: "A derivada de $x^2$ é $2x$." },
        { id: "formulas", label: "Duas mil fórmulas", statement: formulas },
        { id: "megabyte", label: "Um megabyte de lição", statement: "Uma lição sobre ação. ".repeat(48_000) },
      ],
      edges: [],
    });
    await call("session_create", {
      title: "Objetivo enorme",
      goal: "palavra ".repeat(131_072),
      mode: "teach",
      docId: null,
    });
    await reload(driver);
    await driver.sleep(3000);
    const search = (text) =>
      driver.executeScript(
        `const f = document.querySelector("#quick-search"); f.focus(); f.value = arguments[0];
         f.dispatchEvent(new InputEvent("input", { bubbles: true }));`,
        text,
      );
    const group = (name) =>
      driver.wait(
        () =>
          driver.executeScript(
            `return [...document.querySelectorAll(".qs-group")].some((g) => g.textContent === arguments[0])`,
            name,
          ),
        600000,
      );
    const runItem = (label) =>
      driver.executeScript(
        `[...document.querySelectorAll(".qs-item")].find((i) => i.textContent.startsWith(arguments[0]))
           .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }))`,
        label,
      );
    const katex = (css) =>
      driver.executeScript(`return document.querySelector(arguments[0])?.querySelectorAll(".katex").length ?? -1`, css);
    console.log("outside a message, longest time the page did not answer (ms)");
    for (const [query, found] of [
      ["derivada", "Ideias aprendidas"],
      ["ação lição", "Ideias aprendidas"],
      ["palavra ".repeat(1280), "Sessões"],
    ]) {
      const pause = await longestGap(async () => {
        await search(query);
        await group(found);
      });
      await search("");
      console.log(
        `  quick search, ${query.length > 20 ? `${(query.length / 1024).toFixed(0)} KB query` : `"${query}"`}`.padEnd(
          40,
        ) + pause.toFixed(0).padStart(7),
      );
    }
    for (const [label, typeset] of [
      ["Ideia curta", 2],
      ["Duas mil fórmulas", 80],
    ]) {
      const card = await longestGap(async () => {
        await search(label);
        await group("Ideias aprendidas");
        await runItem(label);
        await driver.wait(async () => (await katex(".node-card-statement")) === typeset, 600000);
      });
      const question = label === "Ideia curta" ? "O que é a derivada de $x^2$?" : formulas;
      await control("/_test/script", { replies: [{ path: "/v1/messages", tutor: { text: question } }] });
      const review = await longestGap(async () => {
        await driver.executeScript(
          `[...document.querySelectorAll(".node-card button")].find((b) => b.textContent.trim() === "Revisar agora").click()`,
        );
        await driver.wait(async () => (await katex(".review-question")) === (label === "Ideia curta" ? 1 : 80), 600000);
      });
      console.log(`  ${label}: graph card ${card.toFixed(0)}, review question ${review.toFixed(0)}`);
    }
  }
} finally {
  await app.stop();
}
