// The tutor road in the real window against the stand-in server's scripted replies: a first
// turn with a graded choice card; plan, phase and learned ideas reaching the graph; the page
// reads and their limit; stop mid-stream; a failing stream, a refused request and the
// signed-out text; a reply whose blocks arrive split across deltas.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  By,
  clickFound,
  find as findIn,
  inPage,
  invoke,
  Key,
  makeHome,
  screenshot,
  shotsAtSizes,
  signUp,
  startApp,
  until,
} from "./harness.mjs";

const F = "```";
const block = (kind, body) => `${F}${kind}\n${JSON.stringify(body)}\n${F}`;

const home = makeHome("vardel-tutor-");
let app;
let driver;

// ---------------------------------------------------------------------------------------------
// The stand-in server

const control = (path, body) => app.server.post(path, body);
/** Queues the next replies of /v1/messages: each a tutor reply ({text} or {deltas}) or raw steps. */
const queue = (...replies) =>
  control("/_test/script", {
    replies: replies.map((r) => (r.steps ? { path: "/v1/messages", ...r } : { path: "/v1/messages", tutor: r })),
  });
const release = (name) => control(`/_test/release?name=${encodeURIComponent(name)}`);
/** The bodies of the tutor requests received so far, parsed. */
async function tutorRequests() {
  const all = await app.server.get("/_test/requests");
  return all.filter((r) => r.target === "/v1/messages").map((r) => JSON.parse(r.body));
}
async function waitRequests(n) {
  await driver.wait(async () => (await tutorRequests()).length >= n, 15000, `${n} tutor requests`);
  return tutorRequests();
}
/** The texts of the last learner message of a request. */
const lastUserTexts = (request) =>
  request.messages
    .filter((m) => m.role === "user")
    .at(-1)
    .content.filter((p) => p.type === "text")
    .map((p) => p.text);

// ---------------------------------------------------------------------------------------------
// The page

const find = (locator) => findIn(driver, locator);
const $ = (css) => find(By.css(css));
// Read in the page: an element found by one call may be redrawn before the next.
const text = async (css) => {
  await $(css);
  return driver.executeScript("return document.querySelector(arguments[0])?.innerText.trim() ?? null", css);
};
const crumb = () => text(".topbar .crumb.current");
const count = (css) => driver.executeScript("return document.querySelectorAll(arguments[0]).length", css);
/** Whether the text of what `css` finds holds `fragment`. */
const shows = (fragment, css = ".conversation") =>
  driver.executeScript(
    "return (document.querySelector(arguments[0])?.innerText ?? '').includes(arguments[1])",
    css,
    fragment,
  );
const exists = (css) => driver.executeScript("return document.querySelector(arguments[0]) !== null", css);
const enabled = (css) =>
  driver.executeScript("const b = document.querySelector(arguments[0]); return !!b && !b.disabled", css);
const click = (locator) => clickFound(driver, locator);
const call = (command, args = {}) => invoke(driver, command, args);
const sessionByTitle = async (title) => (await call("sessions_list")).find((s) => s.title === title);
const stored = async (title) => (await call("session_get", { id: (await sessionByTitle(title)).id })).messages;

async function open(title) {
  await click(By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="${title}"]]`));
  await driver.wait(async () => (await crumb()) === title, 10000);
}

/** Until no turn runs: the send button is back in place of the stop button. */
const idle = () => driver.wait(async () => !(await exists(".send-btn.stop")), 15000, "idle");

async function send(answer) {
  const box = await $(".composer-answer");
  await box.sendKeys(answer);
  await click(By.css(".send-btn:not(.stop)"));
}

/** Saves the page at both sizes; nothing of the screen may stick out of the window. */
const shots = (name) =>
  shotsAtSizes(driver, name, async (where) => {
    const out = await driver.executeScript(`
      const bad = [];
      for (const el of document.querySelectorAll(".session-subbar > *, .session-dock, .composer-tools > *, .session-main > *")) {
        const r = el.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5 || r.left < -0.5)
          bad.push(el.className + " " + JSON.stringify([r.left, r.top, r.right, r.bottom]));
      }
      return bad;`);
    assert.deepEqual(out, [], where);
  });

// ---------------------------------------------------------------------------------------------

/** A small PDF whose pages each show one line of text, built here so the viewer has a file. */
function makePdf(lines) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("<< /Type /Catalog /Pages 2 0 R >>");
  const pagesAt = add(""); // filled in once the pages exist
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids = lines.map((line) => {
    const escaped = line.replace(/[\\()]/g, (c) => "\\" + c);
    const content = `BT /F1 18 Tf 72 720 Td (${escaped}) Tj ET`;
    const stream = add(`<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}\nendstream`);
    return add(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`,
    );
  });
  objects[pagesAt - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  let out = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = Buffer.byteLength(out, "latin1");
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const PAGES = [
  "Capa da apostila",
  "Sumário",
  "Limites: a ideia de aproximação.",
  "Derivadas como taxa de variação.",
  "Exercícios",
];

const LONG = Array.from(
  { length: 6 },
  (_, i) => `Parágrafo ${i}: uma série converge quando as somas parciais se aproximam de um número.`,
).join("\n\n");
const choiceReply = (n) =>
  `Resposta ${n}.\n\n${LONG}\n\n$$\\sum_{k=1}^{\\infty} \\frac{1}{k^2} = \\frac{\\pi^2}{6}$$\n\n` +
  block("zq-question", {
    kind: "choice",
    prompt: `Questão ${n}: $\\sum 1/k$ converge?`,
    options: ["$\\text{Sim}$", "$\\text{Não}$"],
    answer: 1,
  });
const STRANDED =
  "Você já sabe isto.\n" +
  block("zq-learned", {
    nodes: [{ id: "serie-harmonica", label: "Série harmônica", statement: "A série harmônica diverge.", premises: [] }],
  }) +
  "\n" +
  block("zq-plan", { goal: "reparo", nodes: [{ id: "serie-harmonica", label: "Série harmônica", status: "current" }] });

before(async () => {
  // Signed in and with the sessions ready, then started again: straight into the app.
  app = await startApp(home);
  driver = app.driver;
  await signUp(driver, "tutor@example.org");
  const doc = await call("doc_create", {
    input: { title: "Apostila", file_name: "apostila.pdf", pages: PAGES, outline: [] },
  });
  const put = await inPage(
    driver,
    `const bytes = Uint8Array.from(atob(${JSON.stringify(makePdf(PAGES).toString("base64"))}), (c) => c.charCodeAt(0));
     return await window.__VARDEL__.invokeRaw("doc_file_put", bytes, { "x-doc-id": ${JSON.stringify(doc.id)} });`,
  );
  assert.equal(put.error, undefined, put.error);
  const sessions = [
    ["Derivadas", "derivadas", null],
    ["Plano", "limites", null],
    ["Leitura", "o conteúdo da apostila", doc.id],
    ["Limite de leitura", "a apostila toda", doc.id],
    ["Parar", "parar no meio", null],
    ["Erros", "erros do servidor", null],
    ["Aos pedaços", "blocos em pedaços", null],
    ["Fórmulas", "a regra da potência", null],
    ["À mão", "potências", null],
    ["Página", "a apostila", doc.id],
    ["Sem conta", "sair da conta", null],
  ];
  for (const [title, goal, docId] of sessions) {
    const s = await call("session_create", { title, goal, mode: "teach", docId });
    await call("message_add", { sessionId: s.id, role: "user", body: { text: `Quero entender: ${goal}` } });
  }
  // A long conversation that ends with a question card: the view must follow its end.
  const scroll = await call("session_create", { title: "Rolagem", goal: "séries", mode: "teach", docId: null });
  for (let i = 0; i < 6; i++) {
    await call("message_add", { sessionId: scroll.id, role: "user", body: { text: `Pergunta ${i}: ${LONG}` } });
    await call("message_add", { sessionId: scroll.id, role: "assistant", body: { text: `Resposta ${i}.\n\n${LONG}` } });
  }
  await call("message_add", { sessionId: scroll.id, role: "assistant", body: { text: choiceReply(0) } });
  // A reply stored as the app ended, before its ideas and plan were carried out.
  const stranded = await call("session_create", { title: "Reparo", goal: "reparo", mode: "teach", docId: null });
  await call("message_add", { sessionId: stranded.id, role: "user", body: { text: "Quero entender: reparo" } });
  await call("message_add", {
    sessionId: stranded.id,
    role: "assistant",
    body: { text: STRANDED, effects: "pending" },
  });
  driver = await app.relaunch();
  await $(".app");
});
after(() => app?.stop());

describe("a tutor session", () => {
  it("answers the opening message by itself and grades a chosen option", async () => {
    const question = {
      kind: "choice",
      prompt: "Qual é a derivada de $x^2$?",
      options: ["$x$", "$2x$", "$x^2/2$"],
      answer: 1,
    };
    await queue(
      { text: `Vamos ver de onde você parte.\n${block("zq-question", question)}\n`, chunk: 9 },
      { text: "Isso mesmo." },
    );
    await open("Derivadas");
    const [first] = await waitRequests(1);
    assert.equal(first.system, undefined);
    assert.equal(first.max_tokens, 8192);
    assert.deepEqual(first.vardel_prompt, {
      id: "tutor",
      mode: "teach",
      source: false,
      tutor: { about: "", language: "auto", length: "medium", level: "standard", style: "balanced" },
    });
    assert.equal(first.messages.length, 1);
    const [opening, context] = first.messages[0].content;
    assert.deepEqual(opening, {
      cache_control: { type: "ephemeral" },
      text: "Quero entender: derivadas",
      type: "text",
    });
    assert.match(context.text, /^\[app context\]\n\nLEARNER GOAL\nderivadas\n\nCURRENT PHASE\nprobe\n/);

    // The card waits for its answer, with its formulas typeset.
    await $(".qcard.choice.pending");
    assert.equal(await text(".qcard-kind"), "Múltipla escolha");
    const letters = await driver.executeScript(
      `return [...document.querySelectorAll(".qcard-letter")].map((l) => l.textContent)`,
    );
    assert.deepEqual(letters, ["A", "B", "C"]);
    await $(".qcard .katex");
    assert.equal(
      await (await $(".composer-answer")).getAttribute("placeholder"),
      "Escolha uma opção acima (comentário opcional)",
    );
    await shots("session-question");

    await click(By.css(".qcard-option:nth-child(2)"));
    await click(By.css(".send-btn:not(.stop)"));
    const requests = await waitRequests(2);
    assert.deepEqual(
      lastUserTexts(requests[1]).slice(0, -1).at(-1),
      "[answer] option 2\n[auto-graded] correct\n[confidence] 50/100",
    );
    assert.equal(await text(".msg.user .msg-choice"), "Opção B · correta");
    await driver.wait(() => shows("Isso mesmo."), 10000);
    await idle();
  });

  it("puts the plan, the phase and the learned ideas into the session and the graph", async () => {
    const plan = {
      goal: "limites",
      nodes: [
        { id: "limite", label: "Limite", status: "known" },
        { id: "taxa", label: "Taxa de variação", status: "current", deps: ["limite"] },
        { id: "regra", label: "Regra da potência", status: "todo", deps: ["taxa"] },
      ],
    };
    const learned = {
      nodes: [{ id: "Taxa de Variação", statement: "A derivada mede a taxa de variação.", premises: ["limite"] }],
    };
    await queue(
      {
        text: `Montei um plano.\n${block("zq-plan", plan)}\nE você aprendeu:\n${block("zq-learned", learned)}\n`,
        chunk: 7,
      },
      { text: "Certo." },
    );
    await open("Plano");
    await driver.wait(async () => (await text(".phase-pill")) === "Ensinando", 15000);
    await $(".session-map .plan-map");
    assert.match(await text(".msg.assistant .chip.learned"), /\+1 no grafo/);
    const graph = await call("graph_get");
    assert.ok(graph.nodes.some((n) => n.id === "taxa-de-variacao" && n.label === "Taxa de Variação"));
    assert.ok(graph.edges.some((e) => e.src === "limite" && e.dst === "taxa-de-variacao"));
    const session = await call("session_get", { id: (await sessionByTitle("Plano")).id });
    assert.equal(session.session.phase, "teach");
    assert.equal(session.session.plan.nodes.length, 3);
    await idle();
    await shots("session-plan");

    // A new subject typed into the subject menu.
    await click(By.css('.subject-menu .pill[title="Matéria desta sessão"]'));
    const field = await $(".subject-field");
    await field.sendKeys("Cálculo I");
    assert.equal(await text(".subject-popover .popover-item"), "Criar Cálculo I");
    await screenshot(driver, "session-subject-menu");
    await field.sendKeys(Key.ENTER);
    await driver.wait(async () => (await text(".subject-menu .pill")) === "Cálculo I", 10000);
    assert.equal((await sessionByTitle("Plano")).subject, "Cálculo I");

    const before = (await tutorRequests()).length;
    await send("ok");
    const requests = await waitRequests(before + 1);
    const context = lastUserTexts(requests.at(-1)).at(-1);
    assert.match(context, /\nCURRENT PHASE\nteach\n/);
    assert.match(context, /\nCURRENT PLAN\n\{"goal":"limites","nodes":\[/);
    assert.match(context, /\n- taxa-de-variacao: A derivada mede a taxa de variação\./);
    await idle();
  });

  it("reads the pages the tutor asks for and answers with them, without a learner message", async () => {
    const before = (await tutorRequests()).length;
    await queue({ text: block("zq-read", { pages: [3, 4] }) }, { text: "Na página 3 a apostila fala de limites." });
    await open("Leitura");
    const requests = await waitRequests(before + 2);
    const second = requests[before + 1];
    assert.equal(second.vardel_prompt.source, true);
    const texts = lastUserTexts(second);
    assert.equal(
      texts.at(-2),
      '[source] Text of the requested pages of "Apostila":\n\n[p. 3]\nLimites: a ideia de aproximação.\n\n[p. 4]\nDerivadas como taxa de variação.',
    );
    assert.match(texts.at(-1), /\nSOURCE DOCUMENT\nTitle: Apostila \(5 pages\)\n/);
    await driver.wait(() => shows("Na página 3 a apostila"), 10000);
    await idle();
    // The hidden page text is not shown; the chip says what was read.
    assert.equal(await count(".msg.user"), 1);
    assert.equal(await text(".msg.assistant .chip"), "Leu as páginas 3, 4");
    assert.equal(await text(".doc-pill"), "Apostila");
  });

  it("stops reading at the limit, and stops asking by itself after five source messages", async () => {
    const before = (await tutorRequests()).length;
    // A tutor that never stops asking for pages.
    await queue(...[1, 2, 3, 4, 5, 1, 2].map((p) => ({ text: block("zq-read", { pages: [p] }) })));
    await open("Limite de leitura");
    await waitRequests(before + 5);
    await idle();
    const messages = await stored("Limite de leitura");
    assert.equal(messages.length, 11);
    assert.equal(messages.at(-1).body.hidden, true);
    assert.equal((await tutorRequests()).length, before + 5, "no sixth turn");
    const fifth = (await tutorRequests())[before + 4];
    assert.match(lastUserTexts(fifth).at(-2), /^\[source\] Read limit reached for this turn\./);
  });

  it("stops mid-stream: what came is stored, its page request is not read", async () => {
    const before = (await tutorRequests()).length;
    await queue({ deltas: ["Vamos ", "por ", "partes.", { wait: "rest" }, block("zq-read", { pages: [1] })] });
    await open("Parar");
    await driver.wait(() => shows("por partes.", ".msg.streaming"), 15000);
    await shots("session-streaming");
    await click(By.css(".send-btn.stop"));
    await idle();
    await release("rest");
    let messages = await stored("Parar");
    assert.deepEqual(
      messages.map((m) => m.role),
      ["user", "assistant"],
    );
    assert.equal(messages[1].body.text, "Vamos por partes.");

    // Stopped before any text: the reply says it was interrupted.
    await queue({ deltas: [{ wait: "never" }, "tarde"] });
    await send("de novo");
    await waitRequests(before + 2);
    await click(By.css(".send-btn.stop"));
    await idle();
    await release("never");
    messages = await stored("Parar");
    assert.equal(messages.at(-1).body.text, "(interrompido)");
    assert.equal((await tutorRequests()).length, before + 2);
  });

  it("shows a failed stream's text with a retry, and a refused request's text", async () => {
    const before = (await tutorRequests()).length;
    await queue({ deltas: ["Começo ", "do texto"], error: "Overloaded" }, { text: "Agora foi." });
    await open("Erros");
    await driver.wait(async () => (await text(".session-error p")) === "Overloaded", 15000);
    await shots("session-error");
    // Nothing of the failed reply is stored; the learner's message stays last.
    assert.deepEqual(
      (await stored("Erros")).map((m) => m.role),
      ["user"],
    );
    assert.equal(await count(".msg.assistant"), 0);
    await click(By.xpath(`//button[normalize-space()="Tentar de novo"]`));
    const requests = await waitRequests(before + 2);
    assert.deepEqual(requests[before + 1].messages, requests[before].messages);
    await idle();
    assert.equal(await count(".session-error"), 0);

    await queue({
      steps: [
        { status: 401, headers: { "Content-Type": "application/json" } },
        {
          send: JSON.stringify({ type: "error", error: { type: "authentication_error", message: "Sessão expirada" } }),
        },
      ],
    });
    await send("e agora?");
    await driver.wait(async () => (await text(".session-error p")) === "Sessão expirada", 15000);
    assert.equal(await shows("Abrir Configurações", ".session-error"), false);
  });

  it("never shows a half-written block while a reply arrives in pieces", async () => {
    // Every text the conversation shows while streaming is recorded.
    await driver.executeScript(`
      window.__seen = [];
      const deliver = window.__vardelDeliver;
      window.__deliveries = 0;
      window.__vardelDeliver = (...args) => { window.__deliveries++; deliver(...args); };
      new MutationObserver(() => {
        const s = document.querySelector(".msg.assistant.streaming");
        if (s) window.__seen.push(s.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const pieces = [
      "Pense nisto:\n```zq-",
      'question\n{"kind":"choice","prompt":"Qual?",',
      '"options":["x","y"]}\n``',
      "`\nFim.",
    ];
    await queue({ deltas: pieces.flatMap((p, i) => (i === 0 ? [p] : [{ wait: `p${i}` }, p])) });
    await open("Aos pedaços");
    for (let i = 1; i < pieces.length; i++) {
      const seen = await driver.executeScript("return window.__deliveries");
      await release(`p${i}`);
      await driver.wait(async () => (await driver.executeScript("return window.__deliveries")) > seen, 10000);
      // Two frames: the text has been handed on and drawn.
      await inPage(driver, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    }
    await $(".msg.assistant .qcard.choice");
    await idle();
    const seen = await driver.executeScript("return window.__seen");
    assert.ok(
      seen.some((t) => t.includes("Pense nisto:")),
      "the text was seen while streaming",
    );
    for (const t of seen) assert.ok(!/zq-|[{}]|`/.test(t), `half a block shown: ${JSON.stringify(t)}`);
  });

  it("typesets a streamed reply's formulas while it arrives, and stores it drawn as it was", async () => {
    const parts = [
      "## Regra da potência\n\nA derivada de $x^{n}$ é $n\\,x^{n-1}$, para todo $n$ real.\n\n",
      "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\n",
      "Confira com $f(x) = x^3$: a derivada é $3x^2$.",
    ];
    await queue({ deltas: [parts[0], { wait: "f1" }, parts[1], { wait: "f2" }, parts[2], { wait: "end" }] });
    await open("Fórmulas");
    const streaming = ".msg.assistant.streaming";
    const typeset = (n) =>
      driver.wait(
        async () => (await count(`${streaming} .katex`)) === n && (await count(`${streaming} .math-pending`)) === 0,
        15000,
        `${n} formulas typeset while streaming`,
      );
    await typeset(3);
    await release("f1");
    await typeset(4);
    assert.equal(await count(`${streaming} .math-block .katex-display`), 1);
    await release("f2");
    await typeset(6);
    await shots("session-streaming-formulas");
    const drawn = await driver.executeScript(`return document.querySelector("${streaming} .md").innerHTML`);
    await release("end");
    await idle();
    assert.equal(await count(streaming), 0);
    assert.equal(
      await driver.executeScript(`return [...document.querySelectorAll(".msg.assistant .md")].at(-1).innerHTML`),
      drawn,
      "the stored reply is drawn as it was while streaming",
    );
  });

  it("opens the board for a handwritten answer and sends its picture to the tutor", async () => {
    const before = (await tutorRequests()).length;
    await queue(
      { text: `Resolva:\n${block("zq-question", { kind: "ink", prompt: "Derive $x^3$" })}` },
      { text: "Boa!" },
    );
    await open("À mão");
    await idle();
    // The board opens by itself; sending waits for strokes.
    const canvas = await $(".ink-board .ink-live");
    await driver.wait(until.elementIsVisible(canvas), 10000);
    assert.equal(
      await (await $(".composer-answer")).getAttribute("placeholder"),
      "Resolva no quadro → (comentário opcional)",
    );
    assert.equal(await enabled(".send-btn"), false);
    await driver
      .actions()
      .move({ origin: canvas, x: -60, y: -20 })
      .press()
      .move({ origin: canvas, x: 0, y: 20, duration: 100 })
      .move({ origin: canvas, x: 60, y: -10, duration: 100 })
      .release()
      .perform();
    await driver.wait(() => enabled(".send-btn"), 10000);
    await shots("session-ink");
    await click(By.css(".send-btn"));
    const requests = await waitRequests(before + 2);
    const last = requests[before + 1].messages.at(-1).content;
    // The picture comes after the learner's text and before the context.
    assert.deepEqual(
      last.map((p) => p.type),
      ["text", "image", "text"],
    );
    assert.equal(last[0].text, "[confidence] 50/100\n[ink] handwritten work attached");
    assert.equal(last[1].source.media_type, "image/png");
    assert.ok(last[1].source.data.length > 100);
    await idle();
    // The board was cleared and let go with the answer.
    assert.equal(await enabled(".send-btn"), false);
  });

  it("asks about the page on screen in the viewer: the page is read for the tutor first", async () => {
    const before = (await tutorRequests()).length;
    await queue({ text: "Comece pela p. 3 da apostila." }, { text: "Essa página fala de limites." });
    await open("Página");
    await driver.wait(() => shows("Comece pela"), 15000);
    await idle();
    // The citation opens the document's page in the viewer.
    await click(By.css('.conversation button.cite[data-page="3"]'));
    await driver.wait(
      async () => (await exists(".viewer-page")) || (await exists(".viewer-message.error-text")),
      15000,
    );
    assert.equal(await exists(".viewer-message.error-text"), false, "the PDF opens");
    const ask = await $(".viewer-ask-box");
    await ask.sendKeys("O que é aproximação?", Key.ENTER);
    const requests = await waitRequests(before + 2);
    const texts = lastUserTexts(requests[before + 1]);
    assert.equal(
      texts[0],
      "[about p. 3] asked while looking at this page of the document; its text follows.\nO que é aproximação?",
    );
    assert.equal(
      texts[1],
      '[source] Text of the requested pages of "Apostila":\n\n[p. 3]\nLimites: a ideia de aproximação.',
    );
    // The viewer closed; the question shows with its page, the page text does not.
    assert.equal(await exists(".viewer-ask-box"), false);
    await driver.wait(() => shows("Essa página fala de limites."), 10000);
    assert.equal(await count(".msg.user"), 2);
    assert.equal(await text(".msg.user .msg-page"), "Sobre a p. 3");
  });

  const atEnd = () =>
    driver.executeScript(`const c = document.querySelector(".conversation");
      return c.scrollHeight - c.scrollTop - c.clientHeight <= 80;`);

  it("ends each turn at the end of the conversation when the learner was there, and leaves one who scrolled up", async () => {
    await open("Rolagem");
    await $(".qcard.choice.pending");
    await driver.wait(atEnd, 5000, "at the end on opening");
    for (let n = 1; n <= 3; n++) {
      await queue({ text: choiceReply(n), chunk: 40 });
      await click(By.css(".qcard.pending .qcard-option:nth-child(2)"));
      await click(By.css(".send-btn:not(.stop)"));
      await driver.wait(() => shows(`Questão ${n}:`), 15000);
      await idle();
      await $(".qcard.choice.pending");
      await driver.wait(atEnd, 5000, `at the end after reply ${n}`).catch(async (err) => {
        await screenshot(driver, `failed-scroll-${n}`);
        throw err;
      });
    }

    // Scrolled up while the reply arrives: the view stays where the learner put it.
    await queue({ deltas: ["Vamos ", "ver.", { wait: "scroll" }, `\n\n${choiceReply(9)}`] });
    await click(By.css(".qcard.pending .qcard-option:nth-child(1)"));
    await click(By.css(".send-btn:not(.stop)"));
    await driver.wait(() => shows("Vamos ver.", ".msg.streaming"), 15000);
    // The learner's scroll is handled before the rest of the reply comes.
    await inPage(
      driver,
      `const c = document.querySelector(".conversation");
       c.dispatchEvent(new WheelEvent("wheel", { deltaY: -1000, bubbles: true }));
       c.scrollTop = 200;
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
    );
    await release("scroll");
    await idle();
    await driver.wait(() => shows("Questão 9:"), 15000);
    const top = await driver.executeScript(`return document.querySelector(".conversation").scrollTop`);
    assert.ok(top < 400, `the view stayed up (scrollTop ${top})`);
    assert.equal(await atEnd(), false);
  });

  it("carries out, on opening, the ideas and plan of a reply stored without them", async () => {
    const before = (await tutorRequests()).length;
    await open("Reparo");
    await driver.wait(async () => (await text(".phase-pill")) === "Ensinando", 15000);
    const graph = await call("graph_get");
    assert.ok(graph.nodes.some((n) => n.id === "serie-harmonica"));
    const detail = await call("session_get", { id: (await sessionByTitle("Reparo")).id });
    assert.equal(detail.session.plan.nodes[0].id, "serie-harmonica");
    assert.deepEqual(detail.messages.at(-1).body, { text: STRANDED });
    assert.equal((await tutorRequests()).length, before);
  });

  it("says how to sign in when the account is gone", async () => {
    // The account is read again shortly after each reply: once that has happened for the
    // last one, signing out here cannot be noticed before the session has opened.
    await driver.wait(
      async () => {
        const all = await app.server.get("/_test/requests");
        const lastReply = all.findLastIndex((r) => r.target === "/v1/messages");
        return all.slice(lastReply + 1).some((r) => r.target === "/me");
      },
      15000,
      "the account read after the last reply",
    );
    await call("account_logout");
    await driver.executeScript(`
      window.__error = null;
      new MutationObserver(() => {
        const e = document.querySelector(".session-error p");
        if (e && !window.__error) window.__error = e.textContent;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await open("Sem conta");
    await driver.wait(async () => (await driver.executeScript("return window.__error")) !== null, 15000);
    assert.equal(
      await driver.executeScript("return window.__error"),
      "Entre na sua conta Vardel em Configurações para o tutor responder.",
    );
  });
});
