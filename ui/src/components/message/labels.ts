// The words and marks of message views that do not need a DOM: question kinds, option
// letters and marking, the chips of a reply's blocks and the learner's choice line.
import type { ChoiceAnswer } from "../../tutor/body";
import { PHASE_LABELS, type LearnedIdea, type LeftOut, type Phase, type TutorQuestion } from "../../tutor/protocol";
import { clipText, MAX_TIP_LINE_CHARS } from "./bounds";

/** A for the first option, then B, C, … by character code. */
export const optionLetter = (index: number) => String.fromCharCode(65 + index);

export function questionKindLabel(q: TutorQuestion): string {
  if (q.kind === "ink") return "Resolva no quadro";
  if (q.kind === "open") return "Resposta aberta";
  if (q.answer !== undefined) return "Múltipla escolha";
  return q.survey ? "Sem certo ou errado" : "O tutor corrige na resposta";
}

export type OptionMark = "right" | "wrong" | "selected" | undefined;

/**
 * How option `index` of a card is marked, given the learner's answer (from the next message)
 * or, while unanswered, the option currently selected.
 */
export function optionMark(
  q: TutorQuestion,
  index: number,
  answered: ChoiceAnswer | undefined,
  selected: number | null | undefined,
): OptionMark {
  if (q.answer !== undefined && answered) {
    if (index === answered.index) return answered.index === q.answer ? "right" : "wrong";
    return index === q.answer ? "right" : undefined;
  }
  const chosen = answered ? answered.index : selected;
  return chosen === index ? "selected" : undefined;
}

export const planChip = "Plano atualizado";

export const learnedChip = (nodes: LearnedIdea[]) => `+${nodes.length} no grafo`;

/** Statements one tooltip lists; a longer list ends with how many more there are. */
export const TOOLTIP_LINES = 30;

export const learnedTooltip = (nodes: LearnedIdea[], omitted?: LeftOut) =>
  nodes
    .slice(0, TOOLTIP_LINES)
    .map((n) => clipText(n.statement, MAX_TIP_LINE_CHARS))
    .concat(nodes.length > TOOLTIP_LINES ? [`… e mais ${(nodes.length - TOOLTIP_LINES).toLocaleString("pt-BR")}`] : [])
    .concat(omitted ? [leftOutLine(omitted)] : [])
    .join("\n");

const count = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${n.toLocaleString("pt-BR")} ${many}`);

/** What a learned block gave past its bounds: "Ficaram fora do grafo: 12 ideias e 3 ligações". */
export function leftOutLine(omitted: LeftOut): string {
  const parts = [
    ...(omitted.ideas > 0 ? [count(omitted.ideas, "ideia", "ideias")] : []),
    ...(omitted.premises > 0 ? [count(omitted.premises, "ligação", "ligações")] : []),
  ];
  return "Ficaram fora do grafo: " + parts.join(" e ");
}

/** The line that stands for what is not drawn: "… e mais 1 passo", "… e mais 1.200 passos". */
export const more = (n: number, one: string, many: string) => `… e mais ${count(n, one, many)}`;

/** The line that stands for the characters of a reply past what is drawn of it. */
export const moreChars = (n: number) => more(n, "caractere", "caracteres");

/** The line that stands for the options a question card does not draw. */
export const moreOptions = (n: number) => more(n, "opção", "opções");

export const phaseChip = (phase: Phase) => "Fase: " + PHASE_LABELS[phase];

export const readChip = (pages: number[]) =>
  "Leu " + (pages.length === 1 ? "a página " : "as páginas ") + pages.join(", ");

/** The learner's choice line and how it is marked. */
export function choiceLine(choice: ChoiceAnswer): { text: string; mark: OptionMark } {
  const graded =
    choice.correct === null || choice.correct === undefined ? "" : choice.correct ? " · correta" : " · incorreta";
  const mark = choice.correct === true ? "right" : choice.correct === false ? "wrong" : undefined;
  return { text: "Opção " + optionLetter(choice.index) + graded, mark };
}
