import { describe, expect, it } from "vitest";
import { BAD_GRADE, cardText, gradeOf, gradeText, intervalLabel, NO_QUESTION, questionOf } from "./logic";

const node = { id: "n", label: "Regra da cadeia", statement: "(f∘g)' = f'(g)·g'", session_id: null, created_at: 0 };

describe("the tutor's grade", () => {
  it.each([
    ["Good try.\nRATING: 3\nYou missed the second premise.", 3, "You missed the second premise."],
    ["rating:2 quase lá", 2, "quase lá"],
    ["RATING:   4", 4, ""],
    // The first rating line counts; the rest is feedback, as written.
    ["Rating: 1\nnão.\nRATING: 4", 1, "não.\nRATING: 4"],
  ])("%j gives %i", (reply, rating, feedback) => {
    expect(gradeOf(reply)).toEqual({ rating, feedback });
  });

  it.each(["Muito bem!", "RATING: 5", "RATING: nota 3", ""])("%j has no rating", (reply) => {
    expect(() => gradeOf(reply)).toThrow(BAD_GRADE);
  });
});

describe("the tutor's question", () => {
  it.each([
    ["  \u201cO que diz a regra da cadeia?\u201d \n", "O que diz a regra da cadeia?"],
    ['"Por quê?"', "Por quê?"],
    // Only one quote at each end goes, and only a double one.
    ['""Dupla""', '"Dupla"'],
    ["'Simples'", "'Simples'"],
    ["Sem aspas", "Sem aspas"],
  ])("%j reads %j", (reply, question) => {
    expect(questionOf(reply)).toBe(question);
  });

  it.each(["", "   \n ", '""', "\u201c\u201d"])("%j is no question", (reply) => {
    expect(() => questionOf(reply)).toThrow(NO_QUESTION);
  });
});

describe("interval labels", () => {
  it.each([
    [0, "amanhã"],
    [1, "amanhã"],
    [2, "2 dias"],
    [10, "10 dias"],
    [13, "13 dias"],
    [1.2, "1 dia"],
    [14, "2 semanas"],
    [45, "6 semanas"],
    [59, "8 semanas"],
    [60, "2 meses"],
    [30, "4 semanas"],
    [200, "7 meses"],
    [364, "12 meses"],
    [365, "1 ano"],
    [800, "2 anos"],
  ])("%i days read %s", (days, label) => {
    expect(intervalLabel(days)).toBe(label);
  });
});

describe("what the tutor reads", () => {
  it("names the idea, its topic and what it builds on", () => {
    expect(cardText({ node, premises: [] })).toBe("Proposition: (f∘g)' = f'(g)·g'\nTopic: Regra da cadeia");
    expect(cardText({ node, premises: ["a", "b"] })).toBe(
      "Proposition: (f∘g)' = f'(g)·g'\nTopic: Regra da cadeia\nIt builds on: a | b",
    );
  });

  it("adds the question and the answer, a blank answer marked", () => {
    expect(gradeText({ node, premises: [] }, "Q?", "")).toBe(
      "Proposition: (f∘g)' = f'(g)·g'\nTopic: Regra da cadeia\n\nQuestion: Q?\n\nLearner's answer: (blank)",
    );
    expect(
      gradeText({ node, premises: [] }, "Q?", "derivo por fora").endsWith("Learner's answer: derivo por fora"),
    ).toBe(true);
  });
});
