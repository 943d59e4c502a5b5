import { describe, expect, it } from "vitest";
import type { Document as StudyDocument, Graph, Node } from "../api/commands";
import { TUTOR_PREFS_DEFAULTS } from "../api/tutorPrefs";
import type { UserBody } from "./body";
import { reply, session, source, user } from "../../test-support/tutor-fakes";
import {
  buildAppContext,
  excerptQuery,
  graphLines,
  imagePartFromDataUrl,
  keywordSet,
  resolvePrompt,
  reviewRequest,
  sourceDocumentBlock,
  toModelMessages,
  tutorPrompt,
  tutorRequest,
  userTurnText,
} from "./request";

const texts = (parts: { type: string; text?: string }[]) =>
  parts.map((p) => (p.type === "text" ? p.text : `<${p.type}>`));

describe("userTurnText", () => {
  it.each<[string, Partial<UserBody>, string]>([
    [
      "a wrong keyed choice with a comment",
      { text: "acho", choice: { index: 1, correct: false, correctIndex: 2, survey: false }, confidence: 50 },
      "[answer] option 2\n[auto-graded] incorrect (correct is option 3)\n[comment] acho\n[confidence] 50/100",
    ],
    [
      "a right choice",
      { choice: { index: 0, correct: true, correctIndex: 0, survey: false }, confidence: 80 },
      "[answer] option 1\n[auto-graded] correct\n[confidence] 80/100",
    ],
    [
      "a wrong choice without the key's index",
      { choice: { index: 2, correct: false, survey: false } },
      "[answer] option 3\n[auto-graded] incorrect (correct is option 1)",
    ],
    [
      "a survey",
      { choice: { index: 0, correct: null, survey: true }, confidence: 50 },
      "[answer] option 1\n[self-report] not graded\n[confidence] 50/100",
    ],
    [
      "an unkeyed choice",
      { choice: { index: 2, correct: null, survey: false } },
      "[answer] option 3\n[not auto-graded] your question had no answer key: tell the learner whether this option is right before going on",
    ],
    [
      "a page question",
      { text: "O que é?", page: 12 },
      "[about p. 12] asked while looking at this page of the document; its text follows.\nO que é?",
    ],
    ["thinking aloud", { text: "x", thinking: "hm" }, "x\n[thinking] hm"],
    [
      "ink alone",
      { confidence: 50, ink: "data:image/png;base64,AA" },
      "[confidence] 50/100\n[ink] handwritten work attached",
    ],
    [
      "ink with its transcript",
      { ink: "data:image/png;base64,AA", inkTranscript: "x=2" },
      "[ink] transcript of handwritten work:\nx=2",
    ],
    ["blank text", { text: "  ", thinking: " " }, "(empty)"],
    ["a source message, as written", { text: "[source] Text", hidden: true, source: { pages: [1] } }, "[source] Text"],
  ])("%s", (_, body, expected) => {
    expect(userTurnText({ text: "", ...body })).toBe(expected);
  });
});

describe("toModelMessages", () => {
  it("closes the last learner message with the context after a cache mark", () => {
    const out = toModelMessages([user("Quero entender: limites"), reply("Oi"), user("sei")], "CTX");
    expect(out).toEqual([
      { role: "user", content: [{ type: "text", text: "Quero entender: limites" }] },
      { role: "assistant", content: [{ type: "text", text: "Oi" }] },
      {
        role: "user",
        content: [
          { type: "text", text: "sei", cache: true },
          { type: "text", text: "CTX" },
        ],
      },
    ]);
  });

  it("joins learner messages in a row, also around an empty reply that is left out", () => {
    const out = toModelMessages([user("a"), reply(""), user({ text: "q", page: 3 }), source([3], "P3")], "CTX");
    expect(out).toHaveLength(1);
    expect(texts(out[0].content)).toEqual(["a", expect.stringContaining("[about p. 3]"), "P3", "CTX"]);
    expect(out[0].content[2]).toMatchObject({ cache: true });
  });

  it("keeps page texts only for the last two reads", () => {
    const out = toModelMessages([
      user("a"),
      reply("r"),
      source([1, 2], "P1"),
      reply("r"),
      source([5], "P5"),
      reply("r"),
      source([7], "P7"),
    ]);
    const sourceTexts = out
      .flatMap((m) => texts(m.content))
      .filter((t) => t!.startsWith("P") || t!.startsWith("[source]"));
    expect(sourceTexts).toEqual([
      "[source] pages 1, 2 were read earlier; request them again with zq-read if you need the exact text.",
      "P5",
      "P7",
    ]);
  });

  it("sends only the last handwriting as a picture, before the context", () => {
    const ink = "data:image/png;base64,QUJD";
    const out = toModelMessages([user({ ink: "data:image/png;base64,T0xE" }), reply("r"), user({ ink })], "CTX");
    expect(out[0].content).toEqual([{ type: "text", text: "[ink] handwritten work attached" }]);
    expect(out[2].content).toEqual([
      { type: "text", text: "[ink] handwritten work attached", cache: true },
      { type: "image", media_type: "image/png", data: "QUJD" },
      { type: "text", text: "CTX" },
    ]);
    // Transcribed handwriting, or a value that is no data URL, travels as text only.
    expect(toModelMessages([user({ ink, inkTranscript: "x" })])[0].content).toHaveLength(1);
    expect(toModelMessages([user({ ink: "https://x/y.png" })])[0].content).toHaveLength(1);
  });

  it("sends no context when the conversation ends with a reply", () => {
    const out = toModelMessages([user("a"), reply("r")], "CTX");
    expect(out.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(JSON.stringify(out)).not.toContain("CTX");
    expect(JSON.stringify(out)).not.toContain("cache");
  });

  it.each([
    ["data:image/png;base64,AAAA", { type: "image", media_type: "image/png", data: "AAAA" }],
    ["data:image/png,AAAA", undefined],
    ["data:image/png;base64,", undefined],
    [42, undefined],
  ])("image part of %s", (value, expected) => {
    expect(imagePartFromDataUrl(value)).toEqual(expected);
  });
});

const node = (id: string, statement: string, created_at: number, label = id): Node => ({
  id,
  label,
  statement,
  session_id: "s0",
  created_at,
});

describe("buildAppContext", () => {
  it("has goal, phase and the empty graph for a first session, and nothing else", () => {
    expect(buildAppContext(session(), { nodes: [], edges: [] })).toBe(
      "[app context]\n\nLEARNER GOAL\nlimites\n\nCURRENT PHASE\nprobe\n\n" +
        "KNOWLEDGE GRAPH (propositions the learner has already been taught)\n(empty: this is the learner's first session)\n\n" +
        "[end of app context]",
    );
  });

  it("adds the plan as compact JSON and the document section before the end", () => {
    const plan = { goal: "g", nodes: [{ id: "a", label: "A", status: "current" }] };
    const text = buildAppContext(
      session({ plan, phase: "teach" }),
      { nodes: [node("x", "X é Y.", 1)], edges: [] },
      "SOURCE DOCUMENT\nT",
    );
    expect(text).toContain('\n\nCURRENT PLAN\n{"goal":"g","nodes":[{"id":"a","label":"A","status":"current"}]}\n\n');
    expect(text).toContain("taught)\n- x: X é Y.\n\nSOURCE DOCUMENT\nT\n\n[end of app context]");
  });

  it("orders the graph by words shared with the goal, then newest, then as given, and keeps 80", () => {
    const g: Graph = {
      nodes: [
        node("s1-old", "a derivada", 1),
        node("s3", "regra da cadeia", 2, "Derivada"),
        node("s0", "nada a ver", 3),
        node("s1-new", "Derivada", 9),
        node("s0-untimed", "outra", undefined as unknown as number),
      ],
      edges: [],
    };
    const lines = graphLines(g, "Regra da cadeia: derivada").split("\n");
    expect(lines.map((l) => l.split(":")[0])).toEqual(["- s3", "- s1-new", "- s1-old", "- s0", "- s0-untimed"]);
    const many: Graph = { nodes: Array.from({ length: 90 }, (_, i) => node(`n${i}`, "s", i)), edges: [] };
    expect(graphLines(many, "g").split("\n")).toHaveLength(80);
  });

  it("folds case and accents in keywords and drops short words", () => {
    expect([...keywordSet("Função ÉPICA de x2 e ab! x2y")]).toEqual(["funcao", "epica", "x2y"]);
  });
});

const doc = (over: Partial<StudyDocument> = {}): StudyDocument => ({
  id: "d1",
  title: "Cálculo",
  file_name: "c.pdf",
  pages: 5,
  chars: 100,
  outline: [],
  created_at: 1,
  ...over,
});

describe("sourceDocumentBlock", () => {
  it("writes the outline indented by depth and the passages between rules", () => {
    const outline = [
      { title: "Limites", page: 1, depth: 0 },
      { title: "Definição", page: 2, depth: 1 },
    ];
    const text = sourceDocumentBlock(doc({ outline }), [
      { page_start: 3, page_end: 3, text: "três" },
      { page_start: 4, page_end: 5, text: "quatro" },
    ]);
    expect(text).toBe(
      "SOURCE DOCUMENT\nTitle: Cálculo (5 pages)\n\nOUTLINE\n- Limites (p. 1)\n  - Definição (p. 2)\n\n" +
        "RELEVANT EXCERPTS\n[p. 3]\ntrês\n\n---\n\n[pp. 4-5]\nquatro",
    );
  });

  it("says so when there is no outline and no passage", () => {
    const text = sourceDocumentBlock(doc(), []);
    expect(text).toContain("OUTLINE\n(the PDF has no outline; read early pages to find the table of contents)\n");
    expect(text).toMatch(/RELEVANT EXCERPTS\n\(no excerpt matched this turn\)$/);
  });
});

describe("excerptQuery", () => {
  it("joins the goal, the current steps, the learner's last words and the end of the last reply without blocks", () => {
    const plan = {
      goal: "g",
      nodes: [
        { id: "a", label: "Limite", status: "done" },
        { id: "b", label: "Derivada", status: "current" },
      ],
    };
    const long = "x".repeat(600);
    const msgs = [
      user("primeira"),
      reply("r1"),
      user("segunda"),
      source([2]),
      reply(`${long}fim\n\`\`\`zq-phase\n{}\n\`\`\`\n`),
    ];
    const q = excerptQuery(session({ plan }), msgs);
    expect(q.startsWith("limites Derivada segunda ")).toBe(true);
    expect(q.endsWith("xfim\n\n")).toBe(true);
    expect(q.length).toBe("limites Derivada segunda ".length + 500);
  });

  it("skips what does not exist", () => {
    expect(excerptQuery(session(), [])).toBe("limites");
  });
});

describe("requests", () => {
  const teacher = { provider_id: "vardel", model: "claude-haiku-5-5" };

  it("builds the tutor request with its members in order and the server prompt's reference", () => {
    const prefs = { ...TUTOR_PREFS_DEFAULTS, level: "advanced", area: "Matemática" };
    const req = tutorRequest(teacher, tutorPrompt(session({ doc_id: "d1" }), prefs), []);
    expect(JSON.stringify(req)).toBe(
      '{"provider_id":"vardel","model":"claude-haiku-5-5","system":"",' +
        '"prompt":{"id":"tutor","mode":"teach","source":true,' +
        '"tutor":{"level":"advanced","style":"balanced","length":"medium","language":"auto","about":""}},' +
        '"messages":[],"max_tokens":8192,"cache_system":true}',
    );
  });

  it("builds review requests without a cache flag", () => {
    const req = reviewRequest("review-grade", teacher, { ...TUTOR_PREFS_DEFAULTS, language: "pt" }, "T");
    expect(req).toEqual({
      provider_id: "vardel",
      model: "claude-haiku-5-5",
      system: "",
      prompt: { id: "review-grade", language: "pt" },
      messages: [{ role: "user", content: [{ type: "text", text: "T" }] }],
      max_tokens: 3000,
    });
  });

  it("refuses any provider but the account's", () => {
    expect(() => resolvePrompt("openai-local", { id: "ink" })).toThrow(
      "Entre na sua conta Vardel para conversar com o tutor.",
    );
  });
});
