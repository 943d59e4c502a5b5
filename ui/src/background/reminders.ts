// The daily review reminder: a desktop notification, at most once a local day and never
// before nine, sent only when ideas are due and the learner is not looking at the window.
import { remind } from "../api/commands";
import { readMarker, remindReviews, REMIND_LAST, writeMarker } from "../api/prefs";
import { activity, reviewStats } from "../api/store";
import { localDate } from "../lib/format";

/** The earliest local hour a reminder may come. */
export const REMIND_FROM_HOUR = 9;
export const FIRST_REMINDER_MS = 60_000;
export const REMINDER_EVERY_MS = 1_200_000;

export interface ReminderDeps {
  enabled: () => boolean;
  /** Ideas due, from the review figures as last loaded. */
  due: () => number;
  streak: () => number;
  focused: () => boolean;
  now: () => Date;
  /** The local date of the last reminder; null when none (or unreadable). */
  readLast: () => string | null;
  /** False when it could not be stored. */
  writeLast: (date: string) => boolean;
  remind: (title: string, body: string) => Promise<unknown>;
}

export function reminderText(due: number, streak: number): { title: string; body: string } {
  return {
    title: due === 1 ? "1 ideia para revisar hoje" : `${due} ideias para revisar hoje`,
    body:
      streak > 1
        ? `Leva poucos minutos e mantém a sua sequência de ${streak} dias.`
        : "Leva poucos minutos, e é revendo na hora certa que a ideia fica.",
  };
}

/** One check; true when a reminder went out. Failures are never reported. */
export function checkReminder(deps: ReminderDeps): boolean {
  const due = deps.due();
  const now = deps.now();
  if (!deps.enabled() || due <= 0 || now.getHours() < REMIND_FROM_HOUR || deps.focused()) return false;
  const today = localDate(now);
  if (deps.readLast() === today) return false;
  // Marked before sending: storage that cannot keep the mark must not remind every 20 minutes.
  if (!deps.writeLast(today)) return false;
  const { title, body } = reminderText(due, deps.streak());
  deps.remind(title, body).catch(() => {});
  return true;
}

export const pageReminderDeps: ReminderDeps = {
  enabled: remindReviews,
  due: () => reviewStats()?.due ?? 0,
  streak: () => activity()?.streak ?? 0,
  focused: () => document.hasFocus(),
  now: () => new Date(),
  readLast: () => readMarker(REMIND_LAST),
  writeLast: (date) => writeMarker(REMIND_LAST, date),
  remind,
};

/** Checks after a minute, then every 20 minutes; answers how to stop. */
export function startReminders(deps: ReminderDeps = pageReminderDeps): () => void {
  let every: ReturnType<typeof setInterval> | undefined;
  const first = setTimeout(() => {
    checkReminder(deps);
    every = setInterval(() => checkReminder(deps), REMINDER_EVERY_MS);
  }, FIRST_REMINDER_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}
