// What the session view shows that follows from its state alone: the subject menu's entries,
// the resume card, the mascot's mood and gaze, the composer's hint and whether it can send.
import type { Session, SessionMessage } from "../../api/commands";
import type { InkSide } from "../../api/prefs";
import { clipText } from "../../components/message/bounds";
import type { Mood, Look } from "../../components/mascot/scene";
import type { TransientMood } from "../../tutor/controller";
import type { TutorQuestion } from "../../tutor/protocol";

const collator = new Intl.Collator("pt-BR");
const lower = (s: string) => s.toLocaleLowerCase("pt-BR");

export interface SubjectChoices {
  /** The typed text, offered as a new subject; null when empty or already known. */
  create: string | null;
  /** Known subjects matching the typed text: most used first, then alphabetically. */
  subjects: string[];
}

/** The subject menu's entries for `typed`, the session's own subject left out. */
export function subjectChoices(sessions: readonly Session[], own: string | null, typed: string): SubjectChoices {
  const uses = new Map<string, number>();
  for (const s of sessions) if (s.subject) uses.set(s.subject, (uses.get(s.subject) ?? 0) + 1);
  const text = typed.trim();
  const needle = lower(text);
  const subjects = [...uses.keys()]
    .filter((s) => s !== own && lower(s).includes(needle))
    .sort((a, b) => uses.get(b)! - uses.get(a)! || collator.compare(a, b));
  // Only a subject of exactly the typed name (case ignored) stops "Criar": "Cálculo" is a new
  // subject beside "Cálculo I", and so is "calculo i" (accents are not folded).
  const known = [...uses.keys(), ...(own !== null ? [own] : [])].some((s) => lower(s) === needle);
  return { create: text === "" || known ? null : text, subjects };
}

/** How old the last visible message must be for the resume card. */
export const RESUME_AFTER_MS = 7_200_000;

export interface ResumeInfo {
  /** When the last visible message was written. */
  lastAt: number;
  /** Plan steps other than those already known: how many are done, of how many. */
  steps: { done: number; total: number } | null;
  current: string | null;
  /** The last three steps done, and whether there were more. */
  seen: { labels: string[]; more: boolean } | null;
  questionPending: boolean;
}

/** The resume card's content, or null when it does not show (dismissal aside). */
export function resumeInfo(
  session: Session,
  visible: readonly SessionMessage[],
  pending: TutorQuestion | undefined,
  now: number,
): ResumeInfo | null {
  const last = visible[visible.length - 1];
  if (session.phase === "done" || visible.length < 3 || !last || now - last.created_at <= RESUME_AFTER_MS) return null;
  const nodes = (session.plan?.nodes ?? []).filter((n) => n.status !== "known");
  const label = (n: { id: string; label?: string }) =>
    clipText(typeof n.label === "string" && n.label !== "" ? n.label : n.id);
  const done = nodes.filter((n) => n.status === "done");
  const current = nodes.find((n) => n.status === "current");
  return {
    lastAt: last.created_at,
    steps: nodes.length > 0 ? { done: done.length, total: nodes.length } : null,
    current: current ? label(current) : null,
    seen: done.length > 0 ? { labels: done.slice(-3).map(label), more: done.length > 3 } : null,
    questionPending: pending !== undefined,
  };
}

export interface MoodState {
  transient: TransientMood | null;
  error: boolean;
  streamingText: boolean;
  busy: boolean;
  done: boolean;
}

export function mascotMood(s: MoodState): Mood {
  if (s.transient) return s.transient;
  if (s.error) return "dizzy";
  if (s.streamingText) return "talk";
  if (s.busy) return "thinking";
  if (s.done) return "happy";
  return "idle";
}

export function mascotLook(s: { busy: boolean; inkPending: boolean; inkSide: InkSide; typing: boolean }): Look {
  if (s.busy) return { x: 0, y: 0.25 };
  if (s.inkPending) return { x: s.inkSide === "left" ? -1 : 1, y: -0.2 };
  if (s.typing) return { x: 0, y: -0.7 };
  return { x: 0, y: 0 };
}

export function answerPlaceholder(pending: TutorQuestion | undefined): string {
  if (pending?.kind === "choice") return "Escolha uma opção acima (comentário opcional)";
  if (pending?.kind === "ink") return "Resolva no quadro → (comentário opcional)";
  return "Sua resposta ou pergunta…";
}

export function canSend(s: {
  busy: boolean;
  text: string;
  selected: number | null;
  attached: boolean;
  strokes: number;
}) {
  return !s.busy && (s.text.trim() !== "" || s.selected !== null || (s.attached && s.strokes > 0));
}

/** The settings tab an error's "Abrir Configurações" opens; null when the error has no such button. */
export function settingsTabFor(error: string): "account" | "models" | null {
  if (!error.includes("Configura")) return null;
  return /conta/i.test(error) ? "account" : "models";
}
