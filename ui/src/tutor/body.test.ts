import { describe, expect, it } from "vitest";
import {
  composeAnswerBody,
  isHiddenBody,
  openingBody,
  pageQuestionBody,
  sourceBody,
  withInkTranscript,
  type ComposerInput,
  type PendingQuestion,
} from "./body";

const INK = "data:image/png;base64,iVBORw0KGgo=";
const composer = (over: Partial<ComposerInput>): ComposerInput => ({
  text: "",
  thinking: "",
  confidence: 50,
  selected: null,
  ink: null,
  ...over,
});
const choiceKey2: PendingQuestion = { kind: "choice", answer: 2, survey: false };
const survey: PendingQuestion = { kind: "choice", survey: true };
const open: PendingQuestion = { kind: "open", survey: false };
const ink: PendingQuestion = { kind: "ink", survey: false };

describe("composeAnswerBody", () => {
  it.each<[string, PendingQuestion | null, Partial<ComposerInput>, unknown]>([
    ["typed text, nothing pending", null, { text: " oi " }, { text: "oi" }],
    [
      "a wrong option without comment",
      choiceKey2,
      { selected: 1 },
      { text: "", choice: { index: 1, correct: false, correctIndex: 2, survey: false }, confidence: 50 },
    ],
    [
      "the right option",
      choiceKey2,
      { selected: 2, text: "acho", confidence: 80 },
      { text: "acho", choice: { index: 2, correct: true, correctIndex: 2, survey: false }, confidence: 80 },
    ],
    [
      "an option of a survey",
      survey,
      { selected: 0 },
      { text: "", choice: { index: 0, correct: null, survey: true }, confidence: 50 },
    ],
    [
      "an open answer with thinking",
      open,
      { text: "x", thinking: " hm ", confidence: 70 },
      { text: "x", confidence: 70, thinking: "hm" },
    ],
    ["handwriting alone", ink, { ink: INK }, { text: "", confidence: 50, ink: INK }],
    ["a selection while an open question is pending", open, { text: "x", selected: 1 }, { text: "x", confidence: 50 }],
    ["blank thinking", null, { text: "y", thinking: "  \n" }, { text: "y" }],
    ["nothing at all", null, {}, null],
    ["an empty board is sent as no ink", null, { text: " " }, null],
    ["thinking alone", open, { thinking: "hm" }, null],
  ])("%s", (_, pending, input, expected) => {
    expect(composeAnswerBody(composer(input), pending)).toEqual(expected);
  });

  it("writes the members in their documented order", () => {
    const body = composeAnswerBody(composer({ text: "t", thinking: "p", selected: 0, ink: INK }), choiceKey2);
    expect(Object.keys(body!)).toEqual(["text", "choice", "confidence", "thinking", "ink"]);
    expect(Object.keys(body!.choice!)).toEqual(["index", "correct", "correctIndex", "survey"]);
  });
});

describe("other bodies", () => {
  it.each<["teach" | "practice", string, string | null, string]>([
    ["teach", "por que a regra da cadeia funciona", null, "Quero entender: por que a regra da cadeia funciona"],
    ["practice", "integrais", null, "Quero praticar: integrais"],
    ["teach", 'o conteúdo de "Cálculo"', "Cálculo", 'Quero entender: o conteúdo de "Cálculo"\n(material: "Cálculo")'],
  ])("opening in %s mode", (mode, goal, doc, text) => {
    expect(openingBody(mode, goal, doc)).toEqual({ text });
  });

  it("asks about a page only with text", () => {
    expect(pageQuestionBody("  o que é isso? ", 12)).toEqual({ text: "o que é isso?", page: 12 });
    expect(pageQuestionBody(" \n", 12)).toBeNull();
  });

  it("marks a source message hidden and names its pages", () => {
    const body = sourceBody("[source] Read limit reached", [3, 4]);
    expect(body).toEqual({ text: "[source] Read limit reached", hidden: true, source: { pages: [3, 4] } });
    expect(isHiddenBody(body)).toBe(true);
    expect(isHiddenBody({ text: "oi" })).toBe(false);
    expect(isHiddenBody(null)).toBe(false);
  });

  it("adds a transcript without touching the rest", () => {
    const body = { text: "", confidence: 50, ink: INK };
    expect(withInkTranscript(body, " x = 2 \n")).toEqual({
      text: "",
      confidence: 50,
      ink: INK,
      inkTranscript: "x = 2",
    });
    expect(body).not.toHaveProperty("inkTranscript");
  });
});
