// The review's pure rules: the four ratings, the card as the tutor reads it, the tutor's
// question and grade replies, and the label of the time until an idea comes back.
import type { Card } from "../../api/commands";
import { plural } from "../../lib/format";

export type Rating = 1 | 2 | 3 | 4;

export interface RatingInfo {
  rating: Rating;
  label: string;
  hint: string;
}

export const RATINGS: readonly RatingInfo[] = [
  { rating: 1, label: "Errei", hint: "Não lembrei ou errei" },
  { rating: 2, label: "Difícil", hint: "Lembrei com esforço ou pela metade" },
  { rating: 3, label: "Bom", hint: "Lembrei certo" },
  { rating: 4, label: "Fácil", hint: "Lembrei na hora, sem dúvida" },
];

export const NO_QUESTION = "O tutor não mandou uma pergunta.";
export const BAD_GRADE = "A correção do tutor veio em um formato inesperado.";

/** The idea as the tutor reads it (English, like everything written for the model). */
export function cardText(card: Pick<Card, "node" | "premises">): string {
  let text = `Proposition: ${card.node.statement}\nTopic: ${card.node.label}`;
  if (card.premises.length > 0) text += `\nIt builds on: ${card.premises.join(" | ")}`;
  return text;
}

/** What the grader reads: the card, the question and the learner's answer. */
export function gradeText(card: Pick<Card, "node" | "premises">, question: string, answer: string): string {
  return `${cardText(card)}\n\nQuestion: ${question}\n\nLearner's answer: ${answer === "" ? "(blank)" : answer}`;
}

/** The question of a reply: trimmed, without one opening and one closing double quote; throws when empty. */
export function questionOf(reply: string): string {
  let q = reply.trim();
  if (q.startsWith('"') || q.startsWith("\u201c")) q = q.slice(1);
  if (q.endsWith('"') || q.endsWith("\u201d")) q = q.slice(0, -1);
  if (q === "") throw NO_QUESTION;
  return q;
}

const RATING_LINE = /RATING:\s*([1-4])/i;

/** The rating the grader suggests and its feedback (all that follows the rating); throws without one. */
export function gradeOf(reply: string): { rating: Rating; feedback: string } {
  const m = RATING_LINE.exec(reply);
  if (!m) throw BAD_GRADE;
  return { rating: Number(m[1]) as Rating, feedback: reply.slice(m.index + m[0].length).trim() };
}

/** When an idea comes back after `days`: "amanhã", "10 dias", "6 semanas", "7 meses", "2 anos". */
export function intervalLabel(days: number): string {
  if (days <= 1) return "amanhã";
  if (days < 14) return plural(Math.round(days), "dia", "dias");
  if (days < 60) return `${Math.round(days / 7)} semanas`;
  if (days < 365) {
    const months = Math.round(days / 30);
    return months === 1 ? "1 mês" : `${months} meses`;
  }
  const years = Math.round(days / 365);
  return years === 1 ? "1 ano" : `${years} anos`;
}
