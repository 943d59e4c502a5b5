import { describe, expect, it, vi } from "vitest";
import {
  decodeTutorBlock,
  MAX_BLOCK_CHARS,
  MAX_PROMPT_CHARS,
  MAX_REPLY_IDEAS,
  MAX_STATEMENT_CHARS,
} from "../../tutor/protocol";
import { MAX_DRAWN_BLOCK_CHARS, MAX_OPTIONS, MAX_REPLY_CHARS } from "./bounds";
import { blockWeight, drawnReply, PIECE_CHARS } from "./drawn";

const fence = (kind: string, body: object) => "```zq-" + kind + "\n" + JSON.stringify(body) + "\n```";

/** A question at the bounds of one block: its card draws a 64 KB prompt and 50 options of 4,000 characters. */
const large = (i: number) =>
  fence("question", {
    kind: "choice",
    prompt: `Pergunta ${i}: ` + "palavra ".repeat(MAX_PROMPT_CHARS / 8),
    options: Array.from({ length: 60 }, (_, k) => `opção ${k} `.repeat(600)),
  });
const largeWeight = PIECE_CHARS + MAX_PROMPT_CHARS + MAX_OPTIONS * (PIECE_CHARS + MAX_STATEMENT_CHARS);
const small = (i: number) =>
  fence("question", { kind: "choice", prompt: `Quanto é ${i} + 3?`, options: [`${i + 3}`, `${i + 4}`], answer: 0 });
/** How many of `blocks`, one line apart, the budget pays for. */
function cardsPaid(blocks: string[]): number {
  let left = MAX_REPLY_CHARS;
  let paid = 0;
  for (const [i, b] of blocks.entries()) {
    const segment = decodeTutorBlock("zq-question", b.slice(b.indexOf("\n") + 1, -4));
    left -= (i > 0 ? 1 : 0) + blockWeight(segment);
    if (left < 0) break;
    paid++;
  }
  return paid;
}
const learned = (i: number) =>
  fence("learned", { nodes: [{ id: `ideia ${i}`, label: `Ideia ${i}`, statement: `Enunciado ${i}.` }] });
const plan = (steps: number, prefix: string) =>
  fence("plan", {
    goal: "g",
    nodes: Array.from({ length: steps }, (_, i) => ({
      id: `${prefix}${i}`,
      label: `Passo ${i}`,
      deps: [`${prefix}${i - 1}`],
    })),
  });
const prose = (chars: number) => "palavra ".repeat(chars / 8);
const join = (n: number, block: (i: number) => string, between = "\n") =>
  Array.from({ length: n }, (_, i) => block(i)).join(between);

/** What the drawing of `text` shows, counted. */
function drawing(text: string, streaming = false) {
  const { text: drawn, segments } = drawnReply(text, streaming);
  const count = (type: string) => segments.filter((s) => s.type === type).length;
  return {
    questions: count("question"),
    chips: count("plan") + count("learned") + count("phase") + count("read"),
    prose: segments.reduce((n, s) => n + ("text" in s ? s.text.length : 0), 0),
    left: text.length - drawn.length,
    cutAtBlock: drawn.length < text.length && text.startsWith("```zq-", drawn.length),
  };
}

describe("what a message draws of a reply", () => {
  const largeFit = Math.floor(MAX_REPLY_CHARS / largeWeight);
  // A little past a third of the bodies read: the third of them is past what may be read.
  const thirdPlan = plan(Math.floor(MAX_DRAWN_BLOCK_CHARS / 3 / 50), "p");
  it.each<[string, string, Partial<ReturnType<typeof drawing>>]>([
    ["an honest reply, whole", `Veja:\n${small(1)}\n${learned(1)}\nE mais.`, { questions: 1, chips: 1, left: 0 }],
    ["text to the bound", prose(MAX_REPLY_CHARS), { prose: MAX_REPLY_CHARS, left: 0 }],
    ["text past the bound", prose(2 * MAX_REPLY_CHARS), { prose: MAX_REPLY_CHARS, left: MAX_REPLY_CHARS }],
    ["60 questions at the bounds of a block", join(60, large), { questions: largeFit, cutAtBlock: true }],
    ["20 of them after a page of text", prose(4096) + "\n" + join(20, large), { questions: largeFit, prose: 4097 }],
    [
      "1,000 small questions",
      join(1000, small),
      { questions: cardsPaid(Array.from({ length: 1000 }, (_, i) => small(i))), cutAtBlock: true },
    ],
    ["three plans, each past a third of the bodies read", join(3, () => thirdPlan), { chips: 2, cutAtBlock: true }],
    [
      "text after a card: what the card left",
      `${large(0)}\n${prose(MAX_REPLY_CHARS)}`,
      { questions: 1, prose: MAX_REPLY_CHARS - largeWeight },
    ],
  ])("%s", (_, text, expected) => {
    expect(drawing(text)).toMatchObject(expected);
  });

  it("never draws more than the budget pays for, whatever the reply", () => {
    for (const text of [join(60, large), join(1000, small), prose(1000) + join(40, large, "\nE agora:\n")]) {
      const { segments } = drawnReply(text);
      const spent = segments.reduce(
        (n, s) => n + (s.type === "md" || s.type === "plain" ? s.text.length : blockWeight(s)),
        0,
      );
      expect(spent).toBeLessThanOrEqual(MAX_REPLY_CHARS);
    }
  });

  it("reads no block past the bodies it may read, and not at all past where the budget ran out", () => {
    const parse = vi.spyOn(JSON, "parse");
    try {
      drawnReply(join(60, large));
      expect(parse).toHaveBeenCalledTimes(largeFit + 1);
      parse.mockClear();
      drawnReply(join(3, () => thirdPlan));
      // The third body would pass what is read: it is not read.
      expect(parse).toHaveBeenCalledTimes(2);
      expect(thirdPlan.length * 3).toBeGreaterThan(MAX_DRAWN_BLOCK_CHARS);
      expect(thirdPlan.length).toBeLessThan(MAX_BLOCK_CHARS);
    } finally {
      parse.mockRestore();
    }
  });

  it("draws no chip for a learned block whose ideas all fell past the reply's bound", () => {
    const text = join(500, learned);
    const { segments } = drawnReply(text);
    const chips = segments.flatMap((s) => (s.type === "learned" ? [s.nodes.length] : []));
    expect(chips).toEqual(Array(MAX_REPLY_IDEAS).fill(1));
    // A block whose ideas were all invalid still shows its chip, with no idea.
    const invalid = fence("learned", { nodes: [{ id: "sem enunciado" }] });
    expect(drawnReply(`${invalid}\n${text}`).segments.filter((s) => s.type === "learned")).toHaveLength(
      MAX_REPLY_IDEAS + 1,
    );
  });

  it("counts the text after the last closed block whole while a reply streams, an unfinished block in it hidden", () => {
    const text =
      `${small(1)}\nAgora o plano:\n` + "```zq-plan\n" + '{"nodes":[' + '{"id":"a"},'.repeat(MAX_REPLY_CHARS / 10);
    const streamed = drawnReply(text, true);
    expect(streamed.segments.map((s) => s.type)).toEqual(["question", "md"]);
    expect(text.length - streamed.text.length).toBeGreaterThan(0);
    // Once past its budget, more text changes nothing that is drawn.
    const more = drawnReply(text + '{"id":"b"},'.repeat(1000), true);
    expect(more.text).toBe(streamed.text);
  });

  it("reads each closed block once while a reply streams", () => {
    const blocks = join(10, small, "\nE:\n");
    const first = drawnReply(blocks + "\nMais", true);
    const parse = vi.spyOn(JSON, "parse");
    try {
      const next = drawnReply(blocks + "\nMais texto", true, first);
      expect(parse).not.toHaveBeenCalled();
      const cards = (d: typeof next) => d.segments.filter((s) => s.type === "question");
      // The same segments: a card drawn stays as it is.
      cards(next).forEach((s, i) => expect(s).toBe(cards(first)[i]));
      // A block changed where it stands is read again, and only that one.
      drawnReply(blocks.replace("Quanto é 9 ", "Qual é 9 "), true, first);
      expect(parse).toHaveBeenCalledTimes(1);
    } finally {
      parse.mockRestore();
    }
  });
});
