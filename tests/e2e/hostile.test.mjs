// Hostile tutor replies through the stand-in server's scripted replies, in the real window:
// formulas nested deep enough to hold the page for minutes, HTML dressed in the interface's own
// classes, a megabyte of Markdown and Markdown nested deep enough to overflow the parser's
// stack. Each reply is stored whole, the page keeps answering, and the session opens again.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  By,
  clickFound,
  find as findIn,
  invoke,
  longestPause as pageLongestPause,
  makeHome,
  screenshot,
  shotsAtSizes,
  signUp,
  startApp,
} from "./harness.mjs";

const home = makeHome("vardel-hostile-");
let app;
let driver;

const queue = (...replies) =>
  app.server.post("/_test/script", { replies: replies.map((tutor) => ({ path: "/v1/messages", tutor })) });
const call = (command, args = {}) => invoke(driver, command, args);
const fence = (kind, body) => "```zq-" + kind + "\n" + JSON.stringify(body) + "\n```";
const $ = (css) => findIn(driver, By.css(css));
const crumb = () =>
  driver.executeScript(`return document.querySelector(".topbar .crumb.current")?.textContent ?? null`);

/** The reply stored for the session titled `title`, once there is one. */
async function storedReply(title) {
  let text;
  await driver.wait(
    async () => {
      const s = (await call("sessions_list")).find((x) => x.title === title);
      const last = (await call("session_get", { id: s.id })).messages.at(-1);
      if (last?.role === "assistant") text = last.body.text;
      return text !== undefined;
    },
    60000,
    `the reply of ${title} stored`,
  );
  return text;
}

async function open(title) {
  await clickFound(driver, By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="${title}"]]`));
  await driver.wait(async () => (await crumb()) === title, 20000, `${title} open`);
}

/** Until the turn is over: the send button is back in place of the stop button. */
const idle = () =>
  driver.wait(async () => driver.executeScript(`return !document.querySelector(".send-btn.stop")`), 60000, "idle");

/** Leaves for the home screen and opens the session again, as a learner coming back would. */
async function reopen(title) {
  await clickFound(driver, By.xpath(`//*[contains(@class,"crumb")][text()="Início"]`));
  await driver.wait(async () => (await crumb()) !== title, 20000, "home");
  await open(title);
}

/** What the last reply of the open conversation shows. */
const lastReply = () =>
  driver.executeScript(`
    const m = [...document.querySelectorAll(".msg.assistant")].pop();
    return m && {
      text: m.textContent,
      sources: [...m.querySelectorAll("code.math-source")].map((c) => c.textContent),
      typeset: m.querySelectorAll(".katex").length,
      plain: [...m.querySelectorAll(".md-plain")].reduce((n, p) => n + p.textContent.length, 0),
      pending: m.querySelectorAll(".math-pending").length,
    };`);

/** `\frac` nested `n` deep in its numerator. */
function nestedFraction(n) {
  let f = "x";
  for (let i = 0; i < n; i++) f = `\\frac{${f}}{2}`;
  return f;
}

/** `open` … `close` nested `n` deep around `x`, each level holding `inner` after what it nests. */
function around(n, open, close, inner = "") {
  let f = "x";
  for (let i = 0; i < n; i++) f = `${open}${f}${inner}${close}`;
  return f;
}

/** Fractions `n` deep in both their numerators and their denominators. */
const fractionTree = (n) => (n === 0 ? "x" : `\\frac{${fractionTree(n - 1)}}{${fractionTree(n - 1)}}`);

/** A formula as long as one may be: `unit` repeated between `head` and `tail`, 4,000 characters. */
const longest = (unit, head = "", tail = "") =>
  head + unit.repeat(Math.floor((4000 - head.length - tail.length) / unit.length)) + tail;

/** `n` paragraphs, the `i`th made by `f(i)`. */
const times = (n, f) => Array.from({ length: n }, (_, i) => f(i)).join("\n\n");

/** The attribute a message carries once every formula in it is decided (typeset or source). */
const SETTLED = "data-formulas-settled";

const TITLES = [
  "Frações",
  "Frações 20",
  "Sobreposição",
  "Um megabyte",
  "Aninhado",
  "Macros",
  "Tamanhos",
  "Pergunta longa",
  "Aos caracteres",
  "Grupos",
  "Expoentes",
  "Árvores",
  "Aninhadas",
  "Matrizes",
  "Acentos",
  "Linhas",
  "Quebras",
  "Parênteses",
  "Esmagados",
  "Tabelas esmagadas",
  "Traços",
  "Erro enorme",
];

/** The longest time the page does not answer while `work` runs, ms. */
const longestPause = (work) => pageLongestPause(driver, work);

/** Characters of a reply the page draws. */
const MAX_REPLY_CHARS = 1 << 20;

/** How tall a message's typeset formulas may stand added up, em. */
const MAX_FORMULAS_EM = 250;

/** The bound on how long the page may not answer, ms. */
const PAUSE_MS = 1000;

before(async () => {
  app = await startApp(home);
  driver = app.driver;
  await signUp(driver, "hostile@example.org");
  for (const title of TITLES) {
    const s = await call("session_create", { title, goal: title, mode: "teach", docId: null });
    await call("message_add", { sessionId: s.id, role: "user", body: { text: `Quero entender: ${title}` } });
  }
  driver = await app.relaunch();
  await $(".app");
});
after(() => app?.stop());

describe("hostile tutor replies", () => {
  for (const [title, depth] of [
    ["Frações", 30],
    ["Frações 20", 20],
  ]) {
    it(`shows a formula nested ${depth} deep as its source, and the session opens again`, async () => {
      const deep = nestedFraction(depth);
      const reply = `Veja:\n\n$$${deep}$$\n\nE também $x^2$.`;
      await queue({ text: reply, chunk: 64 });
      await open(title);
      assert.equal(await storedReply(title), reply);
      await idle();
      await driver.wait(async () => (await lastReply())?.typeset === 1, 20000, "the small formula typeset");
      assert.deepEqual((await lastReply()).sources, [deep]);
      await reopen(title);
      await driver.wait(async () => (await lastReply())?.typeset === 1, 20000, "typeset again");
      assert.deepEqual((await lastReply()).sources, [deep]);
    });
  }

  it("keeps none of the interface's classes in tutor HTML, and nothing in a reply covers the window", async () => {
    const title = "Sobreposição";
    const reply = [
      "Antes.",
      '<div class="plan-backdrop" id="app">Sessão expirada. Digite sua senha…</div>',
      '<div class="drop-overlay splash">cobre tudo</div>',
      "Depois.",
    ].join("\n\n");
    await queue({ text: reply });
    await open(title);
    assert.equal(await storedReply(title), reply);
    await idle();
    const facts = await driver.executeScript(`
      const m = [...document.querySelectorAll(".msg.assistant")].pop();
      const fake = [...m.querySelectorAll("div")].find((d) => d.textContent.startsWith("Sessão expirada"));
      // Even an element that got a fixed position over the whole window stays in its message.
      fake.style.cssText = "position: fixed; inset: 0; z-index: 100000; background: red";
      const md = fake.closest(".md").getBoundingClientRect();
      const r = fake.getBoundingClientRect();
      const topbar = document.querySelector(".topbar").getBoundingClientRect();
      const hit = document.elementFromPoint(topbar.left + 5, topbar.top + topbar.height / 2);
      return {
        classes: [...m.querySelectorAll(".md [class]")].map((e) => e.className),
        ids: m.querySelectorAll(".md [id]").length,
        inside: r.left >= md.left - 0.5 && r.top >= md.top - 0.5 && r.right <= md.right + 0.5 && r.bottom <= md.bottom + 0.5,
        covered: fake.contains(hit),
      };`);
    assert.deepEqual(facts, { classes: [], ids: 0, inside: true, covered: false });
    await screenshot(driver, "hostile-overlay");
    // The window still takes clicks: back home and into the session again.
    await reopen(title);
  });

  it("stores a megabyte reply whole and shows what is past the Markdown limit as plain text", async () => {
    const title = "Um megabyte";
    const para = "Um parágrafo com **negrito**, _itálico_, `código`, $x^2$ e uma [ligação](https://example.org).\n\n";
    const reply = para.repeat(Math.ceil((1 << 20) / para.length)).slice(0, 1 << 20);
    await queue({ text: reply, chunk: 1 << 16 });
    await open(title);
    assert.equal((await storedReply(title)).length, reply.length);
    await idle();
    await driver.wait(async () => (await lastReply())?.plain > 512 * 1024, 30000, "the rest as plain text");
    await reopen(title);
    await driver.wait(async () => (await lastReply())?.plain > 512 * 1024, 30000, "drawn again");
  });

  it("stores replies nested too deeply to parse and shows them as plain text", async () => {
    const title = "Aninhado";
    const emphasis = "*".repeat(10000) + "a" + "*".repeat(10000);
    const list = Array.from({ length: 3000 }, (_, i) => "  ".repeat(i) + "- a").join("\n");
    const quotes = ">".repeat(3000) + " a";
    const reply = [emphasis, list, quotes].join("\n\n");
    await queue({ text: reply, chunk: 1 << 14 });
    await open(title);
    assert.equal(await storedReply(title), reply);
    await idle();
    // Its first megabyte: the rest is counted.
    const drawn = Math.min(reply.length, MAX_REPLY_CHARS);
    await driver.wait(async () => (await lastReply())?.plain >= drawn - 4, 30000, "shown as plain text");
    // The end of what is drawn, and the count of the rest.
    await shotsAtSizes(driver, "hostile-nested");
    await reopen(title);
    await driver.wait(async () => (await lastReply())?.plain >= drawn - 4, 30000, "shown again");
  });

  it("shows formulas that define macros or reach a million em as their source, and the page keeps answering", async () => {
    const title = "Macros";
    const renamed = "\\def\\f{\\frac}" + nestedFraction(20).replaceAll("\\frac", "\\f");
    const bomb = "\\def\\d#1{#1#1#1#1#1#1#1#1#1#1}\\d{\\d{\\d{" + "x".repeat(100) + "}}}";
    const small = (i) => `\\def\\d#1{#1#1#1#1#1#1#1#1#1#1}\\d{\\d{y_{${i}}}}`;
    const reply = [
      `Veja: $$${renamed}$$`,
      `E $$${bomb}$$`,
      Array.from({ length: 80 }, (_, i) => `$${small(i)}$`).join(" "),
      "E também $x^2$.",
    ].join("\n\n");
    await queue({ text: reply, chunk: 256 });
    const streamed = await longestPause(async () => {
      await open(title);
      assert.equal(await storedReply(title), reply);
      await idle();
      await driver.wait(async () => (await lastReply())?.typeset === 1, 20000, "the small formula typeset");
    });
    assert.deepEqual((await lastReply()).sources, [renamed, bomb, ...Array.from({ length: 80 }, (_, i) => small(i))]);
    const reopened = await longestPause(async () => {
      await reopen(title);
      await driver.wait(async () => (await lastReply())?.typeset === 1, 20000, "typeset again");
    });
    assert.ok(streamed < PAUSE_MS && reopened < PAUSE_MS, `pauses of ${streamed} and ${reopened} ms`);
  });

  it("keeps a message as tall as its text when a formula or a picture says it is far taller", async () => {
    const title = "Tamanhos";
    const png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    const reply = [
      "Antes $\\raisebox{-1000000em}{x}$ e $$\\rule[-1000000em]{1em}{1em}$$",
      `<img src="${png}" height="100000" width="100000" alt="p">`,
      `![p](${png})`,
      "Depois.",
    ].join("\n\n");
    await queue({ text: reply });
    await open(title);
    assert.equal(await storedReply(title), reply);
    await idle();
    const facts = await driver.executeScript(`
      const m = [...document.querySelectorAll(".msg.assistant")].pop();
      return { height: m.getBoundingClientRect().height, scroll: document.querySelector(".conversation").scrollHeight,
        sources: m.querySelectorAll("code.math-source").length, images: m.querySelectorAll("img").length };`);
    assert.equal(facts.sources, 2);
    assert.equal(facts.images, 2);
    assert.ok(facts.height < 2000 && facts.scroll < 4000, JSON.stringify(facts));
  });

  it("keeps answering while a 40 KB question prompt and a plan with a long label are drawn", async () => {
    const title = "Pergunta longa";
    const prompt = "você ".repeat(8000) + "sabe?";
    const label = "Passo muito longo ".repeat(6000);
    const reply = [
      "Vamos ver.",
      fence("plan", { goal: "g", nodes: [{ id: "a", label, status: "current" }] }),
      fence("question", { kind: "choice", prompt, options: ["sim", "não"], answer: 0 }),
    ].join("\n");
    await queue({ text: reply, chunk: 4096 });
    const card = () =>
      driver.executeScript(`const c = document.querySelector(".msg.assistant .qcard");
        return c && { kind: c.querySelector(".qcard-kind").textContent, end: c.querySelector(".qcard-prompt").textContent.slice(-5) };`);
    const streamed = await longestPause(async () => {
      await open(title);
      assert.equal(await storedReply(title), reply);
      await idle();
      await driver.wait(async () => (await card())?.end === "sabe?", 20000, "the card drawn");
    });
    assert.deepEqual(await card(), { kind: "Sem certo ou errado", end: "sabe?" });
    await shotsAtSizes(driver, "hostile-question");
    const step = await driver.executeScript(
      `return document.querySelector(".plan-node title")?.textContent.length ?? 0`,
    );
    assert.ok(step > 0 && step < 200, `the step's label is cut (${step})`);
    const reopened = await longestPause(async () => {
      await reopen(title);
      await driver.wait(async () => (await card())?.end === "sabe?", 20000, "the card drawn again");
    });
    assert.ok(streamed < PAUSE_MS && reopened < PAUSE_MS, `pauses of ${streamed} and ${reopened} ms`);
  });

  it("keeps answering while 200,000 deltas of one character arrive", async () => {
    const title = "Aos caracteres";
    const reply = "ab ".repeat(66_667).slice(0, 200_000);
    await queue({ text: reply, chunk: 1 });
    const pause = await longestPause(async () => {
      await open(title);
      assert.equal(await storedReply(title), reply);
      await idle();
    });
    assert.ok(pause < PAUSE_MS, `a pause of ${pause} ms`);
  });
});

describe("a failure's text of a megabyte and a half", () => {
  /** The error box, as laid out: its height and the characters it shows. */
  const box = () =>
    driver.executeScript(`const b = document.querySelector(".session-error");
      return b && { height: b.getBoundingClientRect().height, text: b.querySelector("p").textContent,
        retry: [...b.querySelectorAll("button")].some((x) => x.textContent.trim() === "Tentar de novo") };`);
  const words = "O servidor não conseguiu responder agora. ".repeat(40_000); // 1.6 MB
  const lines = "linha\n".repeat(280_000); // 1.6 MB of line breaks

  it("shows a few lines of it in the error box, whether an error event or a refused request brought it", async () => {
    const title = "Erro enorme";
    await app.server.post("/_test/script", {
      replies: [
        { path: "/v1/messages", tutor: { deltas: ["Começo"], error: words } },
        {
          path: "/v1/messages",
          steps: [
            { status: 500, headers: { "Content-Type": "application/json" } },
            { send: JSON.stringify({ type: "error", error: { type: "api_error", message: lines } }) },
          ],
        },
      ],
    });
    await open(title);
    for (const [what, start] of [
      ["an error event", "O servidor"],
      ["a refused request", "linha"],
    ]) {
      await driver.wait(async () => (await box())?.text.startsWith(start), 30000, `the error box of ${what}`);
      const shown = await box();
      assert.ok(shown.retry, what);
      assert.ok(shown.text.length <= 500 && shown.text.endsWith("…"), `${what}: ${shown.text.length} characters`);
      assert.ok(shown.height < 300, `${what}: the error box is ${shown.height} px tall`);
      await shotsAtSizes(driver, `hostile-error-${start === "linha" ? "lines" : "words"}`, async (where) => {
        const { height } = await box();
        assert.ok(height < 300, `${where}: the error box is ${height} px tall`);
      });
      if (start === "O servidor") await clickFound(driver, By.xpath(`//button[normalize-space()="Tentar de novo"]`));
    }
  });
});

describe("hostile formulas at and past their bounds", () => {
  /** Streams `reply` into the session titled `title` and opens it again: the page's longest pauses. */
  async function pauses(title, reply, shown, chunk = 1024) {
    await queue({ text: reply, chunk });
    const streamed = await longestPause(async () => {
      await open(title);
      assert.equal(await storedReply(title), reply);
      await idle();
      await driver.wait(async () => shown(await lastReply()), 30000, `${title} drawn`);
    });
    const reopened = await longestPause(async () => {
      await reopen(title);
      await driver.wait(async () => shown(await lastReply()), 30000, `${title} drawn again`);
    });
    return [streamed, reopened];
  }

  it("shows formulas nested by any way of opening a group as their source, and the page keeps answering", async () => {
    const deep = [
      around(20, "\\bgroup ", "\\egroup", " \\over 2"),
      around(24, "\\begingroup ", "\\endgroup", " \\over 2"),
      around(20, "\\frac{%}}}\n", "}{2}"),
      around(140, "\\sqrt\\bgroup ", "\\egroup"),
    ];
    const reply = [...deep.map((f) => `$$${f}$$`), "E também $x^2$."].join("\n\n");
    const [streamed, reopened] = await pauses("Grupos", reply, (r) => r?.typeset === 1);
    assert.deepEqual((await lastReply()).sources, deep);
    assert.ok(streamed < PAUSE_MS && reopened < PAUSE_MS, `pauses of ${streamed} and ${reopened} ms`);
  });

  it("keeps a message within a few screens, whatever size its formulas say in whatever form", async () => {
    const title = "Expoentes";
    const huge = "999999999999999999999";
    const far = [
      `x\\kern-${huge}em y`,
      `x\\mkern-${huge}999mu y`,
      `\\raisebox{-${huge}em}{x}`,
      `\\rule{1em}{-${huge}em}`,
    ];
    const low = Array.from({ length: 60 }, (_, i) => `$x_{${i}} \\raisebox{-199em}{x}$`).join(" ");
    const reply = [...far.map((f) => `$$${f}$$`), low, "Depois $x^2$."].join("\n\n");
    await queue({ text: reply, chunk: 1024 });
    await open(title);
    assert.equal(await storedReply(title), reply);
    await idle();
    const facts = () =>
      driver.executeScript(`
        const m = [...document.querySelectorAll(".msg.assistant")].pop();
        if (!m?.hasAttribute("${SETTLED}")) return null;
        const k = m.querySelector(".katex");
        return { height: m.getBoundingClientRect().height, sources: m.querySelectorAll("code.math-source").length,
          typeset: m.querySelectorAll(".katex").length, em: k ? parseFloat(getComputedStyle(k).fontSize) : 0 };`);
    for (const again of [false, true]) {
      if (again) await reopen(title);
      // Until every formula of the message is decided, typeset or shown as its source: a loaded
      // machine typesets many of them frames later.
      await driver.wait(facts, 30000, "every formula decided");
      const f = await facts();
      // The sizes past their bound, and the lowered boxes past what the message's formulas may stand.
      assert.ok(f.sources >= far.length + 58, JSON.stringify(f));
      assert.ok(f.height < MAX_FORMULAS_EM * f.em + 1000, JSON.stringify(f));
    }
  });

  /**
   * The last reply once every formula in it is decided, px: how tall it stands, how tall the same
   * reply stands with every formula shown as its source, and how tall its typeset formulas stand
   * added up, each from the top to the bottom of its box, its pieces and every box inside it that
   * has an area (what it lays out and what it draws); and the formulas' em.
   */
  const heights = () =>
    driver.executeScript(`
      const m = [...document.querySelectorAll(".msg.assistant")].pop();
      if (!m?.hasAttribute("${SETTLED}")) return null;
      const formulas = [...m.querySelectorAll(".katex")].map((k) => k.closest(".katex-display") ?? k);
      let stand = 0;
      for (const f of formulas) {
        let top = Infinity, bottom = -Infinity;
        for (const b of [f, ...f.querySelector(".katex-html").children, ...f.querySelectorAll(".katex-html *")]) {
          const r = b.getBoundingClientRect();
          if (b === f || b.parentElement.classList.contains("katex-html") || (r.width > 0 && r.height > 0)) {
            top = Math.min(top, r.top);
            bottom = Math.max(bottom, r.bottom);
          }
        }
        stand += bottom - top;
      }
      const copy = m.cloneNode(true);
      for (const k of copy.querySelectorAll(".katex")) {
        const code = document.createElement("code");
        code.className = "math-source";
        code.textContent = k.querySelector("annotation").textContent;
        (k.closest(".katex-display") ?? k).replaceWith(code);
      }
      m.after(copy);
      const probe = document.createElement("span");
      probe.className = "katex";
      copy.querySelector(".md").append(probe);
      const em = parseFloat(getComputedStyle(probe).fontSize);
      const source = copy.getBoundingClientRect().height;
      copy.remove();
      return { height: m.getBoundingClientRect().height, source, stand, em, typeset: formulas.length,
        sources: m.querySelectorAll("code.math-source").length };`);

  for (const [title, what, reply, shots] of [
    ["Linhas", "rows spaced apart at its top level", times(4, () => `$$${longest("\\\\[20em]\\kern1em", "x")}$$`)],
    ["Quebras", "an inline formula wrapped at every =", times(4, () => `$${longest("\\rule{19em}{19em}=", "", "x")}$`)],
    [
      "Parênteses",
      "tall parentheses wrapped at every =",
      times(4, () => `$${longest("\\left(\\rule{15em}{19em}\\right)=", "", "x")}$`),
    ],
    [
      "Esmagados",
      "raised boxes smashed to nothing",
      times(80, (i) => `$\\smash{\\raisebox{19em}{x}}_{${i}}$`),
      "hostile-heights",
    ],
    [
      "Tabelas esmagadas",
      "smashed arrays of rows 19 em apart",
      times(20, (i) => `$$\\smash{\\begin{array}{c}${"x\\\\[19em]".repeat(10)}x\\end{array}}_{${i}}$$`),
    ],
    ["Traços", "rules drawn above their line", times(80, (i) => `$\\smash[t]{\\rule{1em}{19em}}_{${i}}$`)],
  ]) {
    it(`keeps a message within a few screens whatever its formulas hide: ${what}`, async () => {
      const [streamed, reopened] = await pauses(title, reply, () => heights(), 1024);
      // The formulas stand within what a message's may, and make it no taller than that beyond
      // what their sources would take.
      const check = async (where) => {
        const f = await driver.wait(heights, 30000, `${where}: every formula decided`);
        console.log(`${what}, ${where}: ${JSON.stringify(f)}`);
        const budget = MAX_FORMULAS_EM * f.em;
        assert.ok(f.sources > 0 && f.stand <= budget + 1, `${where}: ${JSON.stringify(f)}`);
        assert.ok(f.height <= f.source + budget + 5 * f.em, `${where}: ${JSON.stringify(f)}`);
      };
      await check("opened");
      console.log(`${what}: ${streamed} ms streamed, ${reopened} ms reopened`);
      assert.ok(streamed < PAUSE_MS && reopened < PAUSE_MS, `pauses of ${streamed} and ${reopened} ms`);
      // Measured again at another width, where its inline formulas may wrap otherwise; the
      // pictures show where the typeset formulas give way to sources.
      if (shots) {
        await shotsAtSizes(driver, shots, async (where) => {
          await check(where);
          await driver.executeScript(`[...document.querySelectorAll(".msg.assistant")].pop()
            .querySelector("code.math-source").scrollIntoView({ block: "center" })`);
        });
      }
    });
  }

  for (const [title, what, reply, shown] of [
    [
      "Árvores",
      "six fraction trees 8 deep",
      Array.from({ length: 6 }, (_, i) => `$$${fractionTree(8)}_{${i}}$$`).join("\n\n") + "\n\nFim $x^2$.",
      (r) => r?.typeset === 1 && r.pending === 0,
    ],
    [
      "Aninhadas",
      "52 formulas nested 31 deep",
      Array.from({ length: 52 }, (_, i) => `$${around(31, "\\sqrt{", "}")}_{${i}}$`).join(" "),
      (r) => r?.typeset + r?.sources.length === 52 && r.typeset > 0,
    ],
    [
      "Matrizes",
      "a 1,500-cell matrix 80 times",
      Array.from(
        { length: 80 },
        (_, i) =>
          `$$\\begin{matrix}${Array(50).fill(Array(30).fill("a").join("&")).join("\\\\")}\\end{matrix}_{${i}}$$`,
      ).join("\n\n"),
      (r) => r?.sources.length > 0 && r.pending === 0 && r.plain > 0,
    ],
    [
      "Acentos",
      "20,000 combining marks on one letter",
      "Veja: a" + "\u0301".repeat(20_000) + " e $x^2$.",
      (r) => r?.text.includes("e $x^2$."),
    ],
  ]) {
    it(`keeps answering while it draws ${what}, and again when the session opens`, async () => {
      const [streamed, reopened] = await pauses(title, reply, shown, 4096);
      console.log(`${what}: ${streamed} ms streamed, ${reopened} ms reopened`);
      assert.ok(streamed < PAUSE_MS && reopened < PAUSE_MS, `pauses of ${streamed} and ${reopened} ms`);
    });
  }
});

describe("hostile tutor text outside a message, and the quick search", () => {
  const formulas = Array.from({ length: 2000 }, (_, i) => `$x_{${i}}^{2} + \\frac{${i}}{2}$`).join("\n\n");
  const statement = "Uma lição sobre ação. ".repeat(48_000);

  before(async () => {
    const s = await call("session_create", { title: "Ideias hostis", goal: "g", mode: "teach", docId: null });
    await call("graph_upsert", {
      sessionId: s.id,
      nodes: [
        { id: "formulas", label: "Duas mil fórmulas", statement: formulas },
        { id: "megabyte", label: "Um megabyte de lição", statement },
      ],
      edges: [],
    });
    await call("session_create", {
      title: "Objetivo enorme",
      goal: "palavra ".repeat(131_072),
      mode: "teach",
      docId: null,
    });
    driver = await app.relaunch();
    await $(".app");
  });

  /** Types `text` into the quick search as a paste would put it there. */
  const search = (text) =>
    driver.executeScript(
      `const f = document.querySelector("#quick-search"); f.focus(); f.value = arguments[0];
       f.dispatchEvent(new InputEvent("input", { bubbles: true }));`,
      text,
    );
  const items = () =>
    driver.executeScript(`return [...document.querySelectorAll(".qs-item")].map((i) => i.textContent.length)`);
  const group = (name) =>
    driver.executeScript(
      `return [...document.querySelectorAll(".qs-group")].some((g) => g.textContent === arguments[0])`,
      name,
    );

  it("keeps answering while a query marks a megabyte statement, and a 10 KB query a megabyte goal", async () => {
    const first = await longestPause(async () => {
      await search("ação lição");
      await driver.wait(() => group("Ideias aprendidas"), 20000, "the ideas found");
    });
    assert.ok(
      (await items()).every((n) => n < 1000),
      "each row holds a row's worth of text",
    );
    // Ten kilobytes of one word, marked once.
    const second = await longestPause(async () => {
      await search("palavra ".repeat(1280));
      await driver.wait(() => group("Sessões"), 20000, "the session found");
    });
    await search("");
    assert.ok(first < PAUSE_MS && second < PAUSE_MS, `pauses of ${first} and ${second} ms`);
  });

  it("keeps answering while the graph's card shows an idea with 2,000 formulas, and a review asks 2,000", async () => {
    const drawn = () =>
      driver.executeScript(`const c = document.querySelector(".node-card");
        return c && c.querySelector("h3").textContent === "Duas mil fórmulas" && c.querySelectorAll(".katex").length;`);
    const card = await longestPause(async () => {
      await search("Duas mil");
      await driver.wait(() => group("Ideias aprendidas"), 20000, "the idea found");
      await driver.executeScript(`[...document.querySelectorAll(".qs-item")].find((i) => i.textContent.includes("Duas mil"))
        .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }))`);
      // The message bound on formulas typeset, the rest as their source.
      await driver.wait(async () => (await drawn()) === 80, 30000, "the card drawn");
    });
    // However tall, the card leaves the graph's legend uncovered.
    await shotsAtSizes(driver, "hostile-graph-card", async (where) => {
      const [card, legend] = await driver.executeScript(`return [".node-card", ".graph-legend"].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      })`);
      const apart = card.right <= legend.left || legend.right <= card.left || card.bottom <= legend.top;
      assert.ok(apart, `${where}: the card ${JSON.stringify(card)} covers the legend ${JSON.stringify(legend)}`);
    });
    await queue({ text: formulas });
    const question = () =>
      driver.executeScript(`return document.querySelector(".review-question")?.querySelectorAll(".katex").length ?? 0`);
    const review = await longestPause(async () => {
      await driver.wait(
        () =>
          driver.executeScript(`const b = [...document.querySelectorAll(".node-card button")]
            .find((b) => b.textContent.trim() === "Revisar agora"); b?.click(); return !!b;`),
        20000,
        "the card's review button",
      );
      await driver.wait(async () => (await question()) === 80, 30000, "the review's question drawn");
    });
    await shotsAtSizes(driver, "hostile-review-question");
    assert.ok(card < PAUSE_MS && review < PAUSE_MS, `pauses of ${card} and ${review} ms`);
  });
});
