import { describe, expect, it } from "vitest";
import type { TutorQuestion } from "../../tutor/protocol";
import { MAX_TIP_LINE_CHARS } from "./bounds";
import { choiceLine, learnedTooltip, optionMark, questionKindLabel, readChip } from "./labels";

const q = (over: Partial<TutorQuestion>): TutorQuestion => ({ kind: "choice", prompt: "?", survey: false, ...over });

describe("question cards", () => {
  it.each([
    [q({ answer: 1 }), "Múltipla escolha"],
    [q({ survey: true }), "Sem certo ou errado"],
    [q({}), "O tutor corrige na resposta"],
    [q({ kind: "open" }), "Resposta aberta"],
    [q({ kind: "ink" }), "Resolva no quadro"],
  ])("%j is labelled %j", (question, label) => {
    expect(questionKindLabel(question)).toBe(label);
  });

  const marks = (question: TutorQuestion, answered?: number, selected?: number) =>
    [0, 1, 2].map((i) =>
      optionMark(
        question,
        i,
        answered === undefined ? undefined : { index: answered, correct: null, survey: false },
        selected,
      ),
    );

  it("marks a wrong answer and the key, a right one, and otherwise the chosen option", () => {
    expect(marks(q({ answer: 2 }), 1)).toEqual([undefined, "wrong", "right"]);
    expect(marks(q({ answer: 2 }), 2)).toEqual([undefined, undefined, "right"]);
    expect(marks(q({}), 0)).toEqual(["selected", undefined, undefined]);
    expect(marks(q({ answer: 0 }), undefined, 2)).toEqual([undefined, undefined, "selected"]);
    expect(marks(q({}), 1, 2)).toEqual([undefined, "selected", undefined]);
  });
});

describe("learner and chip lines", () => {
  it("shows the chosen letter and its grade", () => {
    expect(choiceLine({ index: 1, correct: false, correctIndex: 2, survey: false })).toEqual({
      text: "Opção B · incorreta",
      mark: "wrong",
    });
    expect(choiceLine({ index: 0, correct: true, correctIndex: 0, survey: false }).text).toBe("Opção A · correta");
    expect(choiceLine({ index: 2, correct: null, survey: true })).toEqual({ text: "Opção C", mark: undefined });
  });

  it("lists learned ideas' statements in a tooltip, each cut to a line's length", () => {
    const idea = (statement: string) => ({ id: "x", label: "x", statement, premises: [] });
    const lines = learnedTooltip([idea("curta"), idea("longa ".repeat(200_000))]).split("\n");
    expect(lines[0]).toBe("curta");
    expect(lines[1]).toHaveLength(MAX_TIP_LINE_CHARS);
    expect(lines[1].endsWith("…")).toBe(true);
  });

  it.each<[{ ideas: number; premises: number }, string]>([
    [{ ideas: 99_901, premises: 0 }, "Ficaram fora do grafo: 99.901 ideias"],
    [{ ideas: 1, premises: 1 }, "Ficaram fora do grafo: 1 ideia e 1 ligação"],
    [{ ideas: 0, premises: 30 }, "Ficaram fora do grafo: 30 ligações"],
  ])("ends the tooltip of a block cut to its bounds with what it left out: %j", (omitted, line) => {
    const idea = { id: "x", label: "x", statement: "s", premises: [] };
    expect(learnedTooltip([idea], omitted).split("\n")).toEqual(["s", line]);
  });

  it("names one page or several", () => {
    expect(readChip([3])).toBe("Leu a página 3");
    expect(readChip([3, 4, 9])).toBe("Leu as páginas 3, 4, 9");
  });
});
