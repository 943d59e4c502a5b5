// @vitest-environment jsdom
import { createEffect, createRoot, createSignal } from "solid-js";
import type { JSX } from "solid-js";
import { render } from "solid-js/web";
import { Lexer } from "marked";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionMessage } from "../../api/commands";
import { AssistantMessage, plainReplyText } from "./AssistantMessage";
import { MAX_FORMULAS, MAX_MARKDOWN_CHARS, MAX_OPTIONS, MAX_REPLY_CHARS } from "./bounds";
import { drawnReply } from "./drawn";
import { moreChars } from "./labels";
import { plainTextHtml, renderMarkdown } from "./markdown";
import { MarkdownView } from "./MarkdownView";
import { MessageList } from "./MessageView";
import { loadMath, mathTypesetRound, mathWaiting } from "./typesetter";

vi.mock("../../api/commands", () => ({ openUrl: vi.fn(() => Promise.resolve(null)) }));

let n = 0;
const msg = (role: "user" | "assistant", body: object): SessionMessage => ({
  id: `m${++n}`,
  session_id: "s",
  role,
  body: body as SessionMessage["body"],
  created_at: n,
});

const fence = (kind: string, body: object) => "```zq-" + kind + "\n" + JSON.stringify(body) + "\n```";

let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  document.body.innerHTML = "";
});

/** Mounts a view of a text that grows as a reply streams in. */
function mountGrowing(view: (text: () => string) => JSX.Element, initial: string) {
  const [text, setText] = createSignal(initial);
  const root = document.createElement("div");
  dispose = render(() => view(text), root); // eslint-disable-line solid/reactivity -- the view reads the text itself
  return { text, setText, root };
}
const growingMarkdown = (initial = "") =>
  mountGrowing(
    (text) =>
      MarkdownView({
        get text() {
          return text();
        },
        streaming: true,
      }),
    initial,
  );
const growingReply = (initial = "") =>
  mountGrowing(
    (text) =>
      AssistantMessage({
        id: "r",
        get text() {
          return text();
        },
        pending: false,
        streaming: true,
      }),
    initial,
  );

/** Resolves once the formulas waiting to be typeset between frames are all typeset. */
const typesetRound = () =>
  new Promise<void>((resolve) =>
    createRoot((done) => {
      const start = mathTypesetRound();
      createEffect(() => {
        if (mathTypesetRound() !== start && mathWaiting() === 0) {
          done();
          resolve();
        }
      });
    }),
  );

function show(messages: SessionMessage[], citations = false, onCite?: (p: number) => void) {
  const root = document.createElement("div");
  document.body.append(root);
  dispose = render(() => MessageList({ messages, citations, onCite }), root);
  return root;
}

describe("a hostile reply", () => {
  it("draws the first options of a huge question card and counts the rest", () => {
    const options = Array.from({ length: 10_000 }, (_, i) => `opção ${i}`);
    const root = show([msg("assistant", { text: fence("question", { kind: "choice", prompt: "?", options }) })]);
    expect(root.querySelectorAll(".qcard-option")).toHaveLength(MAX_OPTIONS);
    expect(root.querySelector(".qcard-more")?.textContent).toBe("… e mais 9.950 opções");
  });

  it("draws its cards and chips within the budget of its text, counting the rest as its text past it", () => {
    const large = (i: number) =>
      fence("question", {
        kind: "choice",
        prompt: `Pergunta ${i}: ` + "palavra ".repeat(8192),
        options: Array.from({ length: 50 }, (_, k) => `opção ${k} `.repeat(600).slice(0, 4000)),
      });
    const questions = Array.from({ length: 3 }, (_, i) => large(i));
    const ideas = Array.from({ length: 500 }, (_, i) =>
      fence("learned", { nodes: [{ id: `ideia ${i}`, statement: `Enunciado ${i}.` }] }),
    );
    const root = show([msg("assistant", { text: questions.join("\n") }), msg("assistant", { text: ideas.join("\n") })]);
    const [cards, learned] = root.querySelectorAll(".msg.assistant");
    expect(cards.querySelectorAll(".qcard")).toHaveLength(2);
    const rest = questions.slice(2).join("\n").length;
    expect(cards.querySelector(".msg-more")?.textContent).toBe(moreChars(rest));
    // A learned block past the reply's bound of ideas adds none, and shows no chip.
    expect([...learned.querySelectorAll(".chip")].map((c) => c.textContent)).toEqual(Array(200).fill("+1 no grafo"));
  });

  it("draws a reply's Markdown up to the size drawn as such, and the rest of it as plain text", () => {
    const para = "Um **parágrafo** de texto.\n\n";
    const md = para.repeat(Math.ceil((MAX_MARKDOWN_CHARS * 0.75) / para.length));
    const text = md + fence("phase", { phase: "teach" }) + md;
    const shown = drawnReply(text).segments;
    expect(shown.map((s) => s.type)).toEqual(["md", "phase", "md", "plain"]);
    const texts = shown.flatMap((s) => ("text" in s ? [s.text] : []));
    expect(texts[0].length + texts[1].length).toBeLessThanOrEqual(MAX_MARKDOWN_CHARS);
    expect(texts[1] + texts[2]).toBe(md);
    expect(texts[2].startsWith("\n\n")).toBe(true);
  });
});

describe("a reply past what is drawn of it", () => {
  /** The plain text drawn last: the end of what is drawn. */
  const drawnEnd = (root: Element) => [...root.querySelectorAll(".msg.assistant .md-plain")].at(-1)!.textContent!;

  it("draws a stored reply up to the bound and counts the rest", () => {
    const text = "palavra ".repeat((3 * MAX_REPLY_CHARS) / 8) + "fim";
    const root = show([msg("assistant", { text })]);
    expect(text.slice(0, MAX_REPLY_CHARS).endsWith(drawnEnd(root))).toBe(true);
    expect(root.querySelector(".msg-more")?.textContent).toBe(moreChars(text.length - MAX_REPLY_CHARS));
    expect(moreChars(2 * MAX_REPLY_CHARS)).toBe("… e mais 2.097.152 caracteres");
  });

  it("stops drawing a streaming reply at the bound, and only counts what comes after", () => {
    const piece = "palavra ".repeat(8192);
    const { text, setText, root } = growingReply(piece);
    while (text().length <= MAX_REPLY_CHARS) setText(text() + piece);
    const pieces = [...root.querySelectorAll(".md-plain")];
    const end = drawnEnd(root);
    expect(text().slice(0, MAX_REPLY_CHARS).endsWith(end)).toBe(true);
    for (let i = 0; i < 5; i++) setText(text() + piece);
    expect([...root.querySelectorAll(".md-plain")]).toEqual(pieces);
    expect(drawnEnd(root)).toBe(end);
    expect(root.querySelector(".msg-more")?.textContent).toBe(moreChars(text().length - MAX_REPLY_CHARS));
  });
});

describe("a reply with a block larger than what a message draws", () => {
  const steps = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, label: `Passo ${i + 1}`, deps: [i] }));
  const plan = fence("plan", { goal: "g", nodes: steps(30_000) }); // 1.4 MB, past what a reply draws
  const ideas = fence("learned", {
    nodes: Array.from({ length: 10_000 }, (_, i) => ({ id: `ideia ${i}`, statement: `Enunciado ${i}.` })),
  });
  const prose = (chars: number) => "palavra ".repeat(chars / 8);
  const shown = (text: string) => {
    const root = show([msg("assistant", { text })]);
    const view = root.querySelector(".msg.assistant")!;
    return {
      chips: [...view.querySelectorAll(".chip")].map((c) => c.textContent),
      body: view.textContent!.includes('"nodes"') || view.textContent!.includes("Passo 1"),
      more: view.querySelector(".msg-more")?.textContent ?? null,
      end: [...view.querySelectorAll(".md-plain, .md")].at(-1)?.textContent?.trimEnd().slice(-4),
    };
  };

  const past = `${prose(MAX_REPLY_CHARS + 64)}\n${plan}\nFim.`;
  it.each<[string, string, string[], string | null]>([
    ["alone", `${plan}\nFim.`, ["Plano atualizado"], null],
    ["after text, with text after it", `${prose(MAX_REPLY_CHARS / 2)}\n${plan}\nFim.`, ["Plano atualizado"], null],
    ["with another one", `${ideas}\n${plan}\nFim.`, ["+100 no grafo", "Plano atualizado"], null],
    ["past the bound of its text", past, [], moreChars(past.length - MAX_REPLY_CHARS)],
  ])("draws it as its chip or not at all, never as text: %s", (_, text, chips, more) => {
    const facts = shown(text);
    expect(facts).toMatchObject({ chips, body: false, more });
    if (!more) expect(facts.end).toBe("Fim.");
    dispose?.();
    // Where a reply cannot be drawn, its plain text leaves its blocks out as well.
    expect(plainReplyText(text).includes('"nodes"')).toBe(false);
  });
});

describe("a stored conversation", () => {
  const question = msg("assistant", {
    text:
      "Veja p. 12.\n" +
      fence("question", { kind: "choice", prompt: "Quanto é $1+1$?", options: ["1", "2", "3"], answer: 1 }) +
      fence("learned", { nodes: [{ id: "x" }] }),
  });
  const answer = msg("user", {
    text: "<b>acho</b>",
    choice: { index: 2, correct: false, correctIndex: 1, survey: false },
    confidence: 70,
    thinking: "pensei <i>assim</i>",
  });
  const source = msg("user", { text: "[source] ...", hidden: true, source: { pages: [3] } });
  const reply = msg("assistant", { text: fence("read", { pages: [3, 4] }) + fence("phase", { phase: "teach" }) });

  it("draws every visible message with its id, in order, hiding source messages", () => {
    const root = show([question, answer, source, reply]);
    expect([...root.querySelectorAll("[data-msg]")].map((e) => e.getAttribute("data-msg"))).toEqual([
      question.id,
      answer.id,
      reply.id,
    ]);
    expect(root.textContent).not.toContain("[source]");
  });

  it("marks the card with the answer the next message gave, and keeps its options inactive", () => {
    const root = show([question, answer]);
    const card = root.querySelector(".qcard.choice")!;
    expect(card.classList.contains("pending")).toBe(false);
    expect(card.querySelector(".qcard-kind")!.textContent).toBe("Múltipla escolha");
    const options = [...card.querySelectorAll<HTMLButtonElement>(".qcard-option")];
    expect(options.map((o) => [o.textContent!.trim(), o.className.trim(), o.disabled])).toEqual([
      ["A1", "qcard-option", true],
      ["B2", "qcard-option right", true],
      ["C3", "qcard-option wrong", true],
    ]);
    expect(root.querySelector(".chip.learned")?.textContent).toBe("+0 no grafo");
  });

  it("shows the learner's words as text and the thinking on demand", () => {
    const root = show([question, answer]);
    const user = root.querySelector(".msg.user")!;
    expect(user.querySelector(".msg-choice.wrong")!.textContent).toBe("Opção C · incorreta");
    expect(user.querySelector(".msg-text")!.textContent).toBe("<b>acho</b>");
    expect(user.querySelector("b, i")).toBeNull();
    expect(user.querySelector(".msg-confidence")!.textContent).toBe("confiança 70%");
    const toggle = user.querySelector<HTMLButtonElement>(".msg-thinking-toggle")!;
    expect(toggle.textContent).toBe("ver pensamento");
    toggle.click();
    expect(toggle.textContent).toBe("ocultar pensamento");
    expect(user.querySelector(".msg-thinking")!.textContent).toBe("pensei <i>assim</i>");
  });

  it("draws chips for a reply's blocks", () => {
    const root = show([reply]);
    expect([...root.querySelectorAll(".chip")].map((c) => c.textContent)).toEqual([
      "Leu as páginas 3, 4",
      "Fase: Ensinando",
    ]);
  });

  it("links citations only where there is a document, and reports their page", () => {
    expect(show([question]).querySelector("button.cite")).toBeNull();
    dispose?.();
    const onCite = vi.fn();
    const page = msg("user", { text: "O que é isso?", page: 7 });
    const root = show([question, page], true, onCite);
    const cites = [...root.querySelectorAll<HTMLButtonElement>("button.cite")];
    expect(cites.map((c) => [c.textContent, c.dataset.page])).toEqual([
      ["p. 12", "12"],
      ["p. 7", "7"],
    ]);
    expect(cites[1].title).toBe("Abrir a página");
    expect(cites[1].parentElement!.textContent).toBe("Sobre a p. 7");
    cites[0].click();
    cites[1].click();
    expect(onCite.mock.calls).toEqual([[12], [7]]);
  });
});

describe("a streaming reply", () => {
  // The view draws in slices of 30 ms: a loaded machine must not cut a drawing these tests
  // expect whole. The test of the slices keeps a clock of its own.
  beforeEach(() => void vi.spyOn(performance, "now").mockReturnValue(0));
  afterEach(() => vi.restoreAllMocks());

  it("shows typing dots, hides an unfinished block and redraws only the changed tail", () => {
    const { text, setText, root } = growingReply();
    expect(root.querySelector(".typing")).not.toBeNull();

    setText('Primeiro.\n```zq-phase\n{"phase":"done"}\n```\nPense');
    const first = root.querySelector(".md")!;
    expect(root.querySelector(".typing")).toBeNull();
    setText(text() + ' nisto:\n```zq-question\n{"prompt":"Qual');
    expect(root.textContent).not.toContain("zq-");
    expect(root.textContent).not.toContain("{");
    expect(root.querySelector(".md")).toBe(first);
    expect(root.querySelectorAll(".md")[1].textContent!.trim()).toBe("Pense nisto:");

    setText(text() + ' é?"}\n```');
    expect(root.querySelector(".qcard .md")!.textContent!.trim()).toBe("Qual é?");
    expect(root.querySelector(".md")).toBe(first);
  });
  // One whole render per prefix (about 150 of them): a time limit of its own, so a loaded
  // machine does not fail it.
  it("draws a growing text as the whole text would be drawn, keeping the blocks that did not change", () => {
    const full =
      "Primeiro parágrafo com $x^2$.\n\n- um\n- dois\n\n  ainda o dois\n\n```\ncódigo\n\nmais código\n```\n\n" +
      "$$\n\\frac{1}{2}\n\n$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nFim.";
    const { text, setText, root } = growingMarkdown();
    let firstParagraph: Element | null = null;
    for (let end = 1; end <= full.length; end++) {
      setText(full.slice(0, end));
      expect(root.querySelector(".md")!.innerHTML, JSON.stringify(text())).toBe(renderMarkdown(text()));
      if (end > 40) {
        firstParagraph ??= root.querySelector(".md > p");
        expect(root.querySelector(".md > p")).toBe(firstParagraph);
      }
    }
  }, 60_000);

  // Words that continue the open paragraph are added to its nodes without reading it again,
  // unless they could change what came before them.
  it("adds plain words to the open paragraph as they are, and reads it again when they could change it", () => {
    const { text, setText, root } = growingMarkdown();
    setText("Antes.\n\nA ideia central é");
    const paragraph = root.querySelector(".md > p:last-child");
    const lex = vi.spyOn(Lexer, "lex");
    setText(text() + " olhar para a variação, quando ela fica “muito” pequena…");
    expect(lex).not.toHaveBeenCalled();
    expect(root.querySelector(".md > p:last-child")).toBe(paragraph);
    lex.mockRestore();
    // Each text drawn one character at a time is drawn as the whole text would be.
    const prose =
      "Um _itálico_x e **forte.**depois e *leve*mente, www.exemplo.com e https://exemplo.org/a b, " +
      'escreva a@b.com, veja a p. 12 e a pág 3, R$5 e $6 ou $x$y, &amp; e &copy fim, "aspas" e ' +
      "'apóstrofo'… — «sim» ~~não~~sim.\n1\n\n1. item\n\nÚltimo parágrafo, só palavras";
    for (let end = 1; end <= prose.length; end++) {
      setText(prose.slice(0, end));
      expect(root.querySelector(".md")!.innerHTML, JSON.stringify(text())).toBe(renderMarkdown(text()));
    }
  }, 60_000);

  it("draws the open paragraph, read again, into the nodes it has, and anew when its shape changes", () => {
    const { text, setText, root } = growingMarkdown();
    setText("Antes.\n\nA variação fica **muito pequena**, e a razão");
    const paragraph = root.querySelector(".md > p:last-child")!;
    const strong = paragraph.querySelector("strong")!;
    setText(text() + " se aproxima de **um número**");
    expect(root.querySelector(".md > p:last-child")).toBe(paragraph);
    expect(paragraph.querySelector("strong")).toBe(strong);
    expect(root.querySelector(".md")!.innerHTML).toBe(renderMarkdown(text()));
    // A line of dashes under it makes it a heading: drawn anew, in its place.
    setText(text() + "\n---\n\nDepois.");
    expect(root.querySelector(".md > h2")).not.toBeNull();
    expect(root.querySelector(".md")!.innerHTML).toBe(renderMarkdown(text()));
  });

  it("appends to the plain-text remainder of a long reply as it grows, instead of drawing it again", () => {
    const para = "Um parágrafo de texto simples, sem marcas.\n\n";
    const full = para.repeat(Math.ceil((MAX_MARKDOWN_CHARS * 3) / para.length));
    const { text, setText, root } = growingReply();
    const plain = () => root.querySelectorAll(".md")[1];
    const remainder = (t: string) =>
      drawnReply(t, true).segments.flatMap((s) => (s.type === "plain" ? [s.text] : []))[0];
    let first: Element | undefined;
    for (let end = MAX_MARKDOWN_CHARS + 1000; end <= full.length; end += 997) {
      setText(full.slice(0, end));
      const last = plain().lastElementChild;
      setText(full.slice(0, end + 5));
      // Five more characters went into the same paragraph.
      expect(plain().lastElementChild).toBe(last);
      expect(plain().innerHTML).toBe(plainTextHtml(remainder(text())));
      first ??= plain().firstElementChild!;
      expect(plain().firstElementChild).toBe(first);
    }
    expect(plain().children.length).toBeGreaterThan(1);
    // Text that does not continue what was drawn is drawn anew.
    const changed = full.slice(0, MAX_MARKDOWN_CHARS + 500) + "outro fim";
    setText(changed);
    expect(plain().innerHTML).toBe(plainTextHtml(remainder(changed)));
  });

  it("draws much new text a few blocks per task, and hands what it drew to the stored message", async () => {
    const full = Array.from({ length: 40 }, (_, i) => `Parágrafo ${i} com **negrito** e p. ${i + 1}.`).join("\n\n");
    const { setText, root } = growingMarkdown("Início.");
    // Each block drawn seems to take 10 ms.
    let clock = 0;
    const now = vi.spyOn(performance, "now").mockImplementation(() => (clock += 5));
    setText(full);
    const first = root.querySelectorAll(".md > p").length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(40);
    // The rest comes in later tasks, as many as a loaded machine needs.
    await vi.waitFor(() => expect(root.querySelectorAll(".md > p").length).toBe(40), { timeout: 10_000 });
    now.mockRestore();
    expect(root.querySelector(".md")!.innerHTML).toBe(renderMarkdown(full));

    // The stored reply of the same text is not read again.
    setText(full + "\n\nFim.");
    const lex = vi.spyOn(Lexer, "lex");
    const html = renderMarkdown(full + "\n\nFim.", undefined, { reuseDrawn: true });
    expect(lex).not.toHaveBeenCalled();
    lex.mockRestore();
    expect(html).toBe(root.querySelector(".md")!.innerHTML);
  });

  // After the test above that compares a growing text with its whole rendering: from here on the
  // typesetter is loaded, and a new formula waits for a task between frames.
  it("typesets a growing reply's new formula between frames, showing its source until then", async () => {
    await loadMath();
    const { text, setText, root } = growingMarkdown("Antes.\n\nA regra: $x^{31} + y_{7}$ e");
    const block = () => root.querySelector(".md > p:last-child")!;
    // The frame that draws the text shows the new formula as its source.
    expect(block().querySelector(".math-pending")?.textContent).toBe("x^{31} + y_{7}");
    expect(block().querySelector(".katex")).toBeNull();
    const first = root.querySelector(".md > p");
    await typesetRound();
    expect(block().querySelector(".katex")).not.toBeNull();
    expect(block().querySelector(".math-pending")).toBeNull();
    // Blocks without formulas stay as they were drawn.
    expect(root.querySelector(".md > p")).toBe(first);
    // Typeset once, the formula is drawn at once when the text grows.
    setText(text() + " mais.");
    expect(block().querySelector(".katex")).not.toBeNull();
    // A stored message typesets at once.
    const stored = document.createElement("div");
    stored.innerHTML = renderMarkdown("Guardada: $z^{99}$");
    expect(stored.querySelector(".katex")).not.toBeNull();
  });
});

// The typesetter is loaded (the test above loads it).
describe("tutor text outside a message body", () => {
  const formulas = (n: number, sep = "\n\n") => Array.from({ length: n }, (_, i) => `$x_{${i}}$`).join(sep);

  it("draws each text with a message's bounds of its own", async () => {
    await loadMath();
    const root = document.createElement("div");
    const statement = formulas(2000);
    const long = "Um parágrafo comum, com **negrito**.\n\n".repeat(3000);
    dispose = render(
      () => [MarkdownView({ text: statement, class: "a" }), MarkdownView({ text: long, class: "b" })],
      root,
    );
    const a = root.querySelector(".md.a")!;
    // A loaded machine leaves many of the formulas for later frames: the wait is for all of them.
    await vi.waitFor(() => expect(a.querySelectorAll(".katex")).toHaveLength(MAX_FORMULAS), { timeout: 25_000 });
    expect(a.querySelectorAll("code.math-source").length).toBeGreaterThan(0);
    expect(a.querySelector(".md-plain")).not.toBeNull();
    expect(a.textContent).toContain("x_{1999}");
    const b = root.querySelector(".md.b")!;
    const plain = [...b.querySelectorAll(".md-plain")].reduce((n, p) => n + p.textContent!.length, 0);
    expect(long.length - plain).toBeLessThanOrEqual(MAX_MARKDOWN_CHARS);
    expect(b.querySelectorAll("strong").length).toBeGreaterThan(0);
  }, 30_000);

  it("typesets a text's formulas a few at a time, filling them in without reading the text again", async () => {
    await loadMath();
    // Each look at the clock finds 50 ms gone: a few formulas are typeset at once, the rest between frames.
    let clock = 0;
    const now = vi.spyOn(performance, "now").mockImplementation(() => (clock += 50));
    const lex = vi.spyOn(Lexer, "lex");
    // Whatever happens, the next test finds the real clock again.
    try {
      const root = document.createElement("div");
      dispose = render(() => MarkdownView({ text: formulas(60).replace(/x_/g, "w_") }), root);
      const reads = lex.mock.calls.length;
      expect(root.querySelectorAll(".katex").length).toBeGreaterThan(0);
      expect(root.querySelectorAll(".math-pending").length).toBeGreaterThan(0);
      await vi.waitFor(() => expect(root.querySelectorAll(".katex")).toHaveLength(60), { timeout: 20_000 });
      expect(root.querySelector(".math-pending")).toBeNull();
      expect(lex.mock.calls.length).toBe(reads);
    } finally {
      now.mockRestore();
      lex.mockRestore();
    }
  }, 30_000);

  it("counts a question's prompt and options in the bounds of its message", async () => {
    await loadMath();
    const prompt = "você ".repeat(8000) + "sabe?";
    const options = Array.from({ length: 4 }, (_, k) => formulas(40, " + ").replace(/x_/g, `y${k}_`));
    const question = (body: object) => msg("assistant", { text: "Veja:\n\n" + fence("question", body) });
    const root = show([
      question({ kind: "choice", prompt, options: ["$a$", "b"] }),
      question({ kind: "choice", prompt: "Qual?", options }),
    ]);
    const [long, many] = root.querySelectorAll(".qcard");
    // The prompt's Markdown up to what the message may draw as such; the options past it, plain.
    const plain = [...long.querySelectorAll(".qcard-prompt .md-plain")].reduce((n, p) => n + p.textContent!.length, 0);
    expect(prompt.length - plain).toBeLessThanOrEqual(MAX_MARKDOWN_CHARS);
    expect(long.querySelector(".qcard-prompt")!.textContent).toContain("sabe?");
    expect(long.querySelector(".qcard-option .md-plain")?.textContent).toBe("$a$");
    // The options' formulas within the message's; those past the first slice of typesetting
    // come in tasks between frames, as many as a loaded machine leaves for later.
    await vi.waitFor(() => expect(many.querySelectorAll(".katex")).toHaveLength(MAX_FORMULAS), { timeout: 60_000 });
    expect(many.querySelectorAll(".qcard-option code.math-source")).toHaveLength(4 * 40 - MAX_FORMULAS);
  }, 90_000);
});
