import { describe, expect, it } from "vitest";
import type { Node as Idea, Session, SessionMessage } from "../../api/commands";
import type { UserBody } from "../../tutor/body";
import { optionLabel, quoteLines, sessionMarkdown, shortPath, tutorMarkdown, userMarkdown } from "./markdown";

const fence = (kind: string, body: object) => "```zq-" + kind + "\n" + JSON.stringify(body) + "\n```";

const session = (over: Partial<Session> = {}): Session => ({
  id: "s1",
  title: "Derivadas",
  goal: "derivadas",
  mode: "teach",
  phase: "teach",
  plan: null,
  created_at: new Date(2026, 11, 14, 10).getTime(),
  updated_at: 0,
  message_count: 0,
  doc_id: null,
  subject: null,
  ...over,
});

let n = 0;
const msg = (role: "user" | "assistant", body: object): SessionMessage => ({
  id: `m${++n}`,
  session_id: "s1",
  role,
  body: body as SessionMessage["body"],
  created_at: n,
});

const EXPORTED = new Date(2026, 11, 17, 9).getTime();

describe("sessionMarkdown", () => {
  it("writes a whole small session", () => {
    const s = session({
      subject: "Cálculo I",
      plan: {
        goal: "derivadas",
        nodes: [
          { id: "limite", label: "Limite", status: "known" },
          { id: "taxa", label: "Taxa de variação", status: "current", deps: ["limite"] },
          { id: "regra", label: "Regra da potência", status: "todo", deps: ["taxa"] },
          { id: "cadeia", label: "Regra da cadeia", status: "done" },
        ],
      },
    });
    const messages = [
      msg("user", { text: "Quero entender: derivadas" }),
      msg("assistant", {
        text:
          "Vamos ver de onde você parte.\n" +
          fence("question", {
            kind: "choice",
            prompt: "Qual é a derivada de $x^2$?",
            options: ["$x$", "$2x$"],
            answer: 1,
          }),
      }),
      msg("user", { text: "", choice: { index: 1, correct: true, correctIndex: 1, survey: false }, confidence: 50 }),
      msg("assistant", { text: fence("read", { pages: [3] }) }),
      msg("user", { text: "[source] pages", hidden: true, source: { pages: [3] } }),
      msg("assistant", { text: "Isso!\n" + fence("phase", { phase: "teach" }) }),
    ];
    const ideas: Idea[] = [
      { id: "taxa", label: "Taxa de variação", statement: "A derivada mede a taxa.", session_id: "s1", created_at: 0 },
    ];
    expect(sessionMarkdown(s, messages, ideas, EXPORTED)).toBe(
      [
        "# Derivadas",
        "",
        "**Objetivo:** derivadas  ",
        "**Matéria:** Cálculo I  ",
        "**Começou em:** 14 de dezembro de 2026 · exportado do Vardel em 17 de dezembro de 2026",
        "",
        "## Plano",
        "",
        "- [x] Limite (já sabia)",
        "- [ ] Taxa de variação ← em andamento",
        "- [ ] Regra da potência",
        "- [x] Regra da cadeia",
        "",
        "## Conversa",
        "",
        "**Você:**",
        "",
        "Quero entender: derivadas",
        "",
        "**Tutor:**",
        "",
        "Vamos ver de onde você parte.",
        "",
        "> **Pergunta:** Qual é a derivada de $x^2$?",
        "> ",
        "> - a) $x$",
        "> - b) $2x$ ✓",
        "",
        "**Você:**",
        "",
        "Escolheu a alternativa b (certo).",
        "",
        "**Tutor:**",
        "",
        "Isso!",
        "",
        "## Ideias aprendidas",
        "",
        "- **Taxa de variação:** A derivada mede a taxa.",
        "",
      ].join("\n"),
    );
  });

  it("leaves out the plan and ideas sections when there are none, and keeps a stopped reply", () => {
    const text = sessionMarkdown(
      session(),
      [msg("user", { text: "oi" }), msg("assistant", { text: "(interrompido)" })],
      [],
      EXPORTED,
    );
    expect(text).not.toContain("## Plano");
    expect(text).not.toContain("## Ideias aprendidas");
    expect(text).not.toContain("Matéria");
    expect(text.endsWith("**Tutor:**\n\n(interrompido)\n")).toBe(true);
  });

  it("gives a reply made only of blocks no Tutor heading", () => {
    const reply = msg("assistant", {
      text: fence("plan", { goal: "g", nodes: [{ id: "a", label: "A" }] }) + "\n" + fence("phase", { phase: "plan" }),
    });
    expect(sessionMarkdown(session(), [reply], [], EXPORTED)).not.toContain("**Tutor:**");
  });
});

describe("userMarkdown", () => {
  it.each<[string, UserBody, string]>([
    [
      "a wrong choice with a comment",
      { text: " acho que é a ", choice: { index: 0, correct: false, survey: false } },
      "Escolheu a alternativa a (errado).\n\nacho que é a",
    ],
    [
      "a self-assessment answer",
      { text: "", choice: { index: 2, correct: null, survey: true }, confidence: 40 },
      "Escolheu a alternativa c.",
    ],
    ["handwriting without transcript", { text: "", ink: "data:image/png;base64,AA" }, "_(resposta escrita à mão)_"],
    [
      "handwriting with transcript and thinking",
      { text: "veja", ink: "data:,", inkTranscript: "x = 2\ny = 3", thinking: " chutei " },
      "veja\n\nEscrito à mão:\n\n> x = 2\n> y = 3\n\n_Pensando alto:_ chutei",
    ],
    ["a page question keeps only its text", { text: "E isto?", page: 4 }, "E isto?"],
  ])("%s", (_, body, expected) => {
    expect(userMarkdown(body)).toBe(expected);
  });
});

describe("letters and quoting", () => {
  it("letters options a to j, then numbers them, marking the key", () => {
    expect([0, 9, 10, 11].map(optionLabel)).toEqual(["a", "j", "11", "12"]);
    const options = Array.from({ length: 12 }, (_, i) => `o${i + 1}`);
    const text = tutorMarkdown(fence("question", { kind: "choice", prompt: "P", options, answer: 11 }));
    expect(text.split("\n").slice(-3)).toEqual(["> - j) o10", "> - 11) o11", "> - 12) o12 ✓"]);
  });

  it("quotes every line after trimming", () => {
    expect(quoteLines("\n a\n\nb \n")).toBe("> a\n> \n> b");
  });

  it("shortens the saved path to folder and file", () => {
    expect(shortPath("/tmp/home/Downloads/Derivadas (2).md")).toBe("Downloads/Derivadas (2).md");
  });
});
