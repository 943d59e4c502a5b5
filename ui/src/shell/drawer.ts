// What the sessions drawer lists: the filter, the groups by date or by subject, and the
// texts of each item. Pure, so the order of groups and items is tested alone.
import type { Session } from "../api/commands";
import type { Phase } from "../tutor/protocol";
import { dateGroup, plural, type DateGroup } from "../lib/format";

export interface SessionGroup {
  label: string;
  sessions: Session[];
}

/** A session is shown when its title, goal and subject contain the trimmed filter text. */
export function filterSessions(sessions: Session[], filter: string): Session[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return sessions;
  return sessions.filter((s) => [s.title, s.goal, s.subject ?? ""].join(" ").toLowerCase().includes(needle));
}

const DATE_ORDER: DateGroup[] = ["Hoje", "Ontem", "Últimos 7 dias", "Últimos 30 dias", "Mais antigas"];
export const NO_SUBJECT = "Sem matéria";
const collator = new Intl.Collator("pt-BR");

/** Groups by the date of the last change, newest group first; empty groups are left out. */
export function groupByDate(sessions: Session[], now: number = Date.now()): SessionGroup[] {
  const groups = new Map<DateGroup, Session[]>(DATE_ORDER.map((g) => [g, []]));
  for (const s of sessions) groups.get(dateGroup(s.updated_at, now))!.push(s);
  return DATE_ORDER.filter((g) => groups.get(g)!.length > 0).map((label) => ({ label, sessions: groups.get(label)! }));
}

/** One group per subject in pt-BR order, then the sessions without one under "Sem matéria". */
export function groupBySubject(sessions: Session[]): SessionGroup[] {
  const groups = new Map<string, Session[]>();
  const loose: Session[] = [];
  for (const s of sessions) {
    if (!s.subject) {
      loose.push(s);
      continue;
    }
    const list = groups.get(s.subject);
    if (list) list.push(s);
    else groups.set(s.subject, [s]);
  }
  const named = [...groups.keys()].sort(collator.compare).map((label) => ({ label, sessions: groups.get(label)! }));
  return loose.length ? [...named, { label: NO_SUBJECT, sessions: loose }] : named;
}

const PHASE_LABELS: Record<Phase, string> = {
  probe: "Diagnóstico",
  plan: "Planejando",
  teach: "Ensinando",
  practice: "Prática",
  done: "Concluído",
};

/** The kind of an item's dot: "practice" for a practice session, else its phase. */
export const dotKind = (s: Session): string => (s.mode === "practice" ? "practice" : s.phase);

export const phaseLabel = (s: Session): string =>
  s.mode === "practice" ? "Prática" : (PHASE_LABELS[s.phase] ?? s.phase);

export const messageCount = (n: number): string => plural(n, "mensagem", "mensagens");

export const sessionCount = (n: number): string => `${n} ${n === 1 ? "sessão" : "sessões"}`;

/** What the drawer says when it lists nothing. */
export const emptyText = (anySessions: boolean): string =>
  anySessions ? "Nenhuma sessão com esse texto." : "Suas sessões aparecem aqui. Comece escrevendo um objetivo.";

/** The heights the drawer's list is laid out with: a group's heading (margins included) and an item. */
export interface RowHeights {
  group: number;
  item: number;
}

/** One group's part of what the list draws: its heading when in view, and its items in view. */
export interface ShownGroup {
  label: string;
  heading: boolean;
  sessions: Session[];
}

/** What the drawer draws of a long list: the groups and items in view, and the space around. */
export interface ListWindow {
  groups: ShownGroup[];
  before: number;
  after: number;
}

/**
 * The part of the grouped list that meets the band from `top` to `top + height` (pixels from
 * the list's top), with `extra` pixels more on either side: only that part is drawn, between
 * two spaces that keep the list's full height, so a thousand sessions cost what a screenful does.
 */
export function listWindow(
  groups: SessionGroup[],
  h: RowHeights,
  top: number,
  height: number,
  extra: number,
): ListWindow {
  const from = top - extra;
  const to = top + height + extra;
  const shown: ShownGroup[] = [];
  let y = 0;
  let before = 0;
  let first = true;
  const meets = (at: number, size: number) => at + size > from && at < to;
  for (const g of groups) {
    const groupEnd = y + h.group + g.sessions.length * h.item;
    if (groupEnd <= from || y >= to) {
      if (first) before = groupEnd;
      y = groupEnd;
      continue;
    }
    const heading = meets(y, h.group);
    // The items of this group in the band.
    const start = Math.max(0, Math.floor((from - y - h.group) / h.item));
    const end = Math.min(g.sessions.length, Math.ceil((to - y - h.group) / h.item));
    if (first) before = heading ? y : y + h.group + start * h.item;
    first = false;
    shown.push({ label: g.label, heading, sessions: g.sessions.slice(start, Math.max(start, end)) });
    y = groupEnd;
  }
  let drawn = 0;
  for (const g of shown) drawn += (g.heading ? h.group : 0) + g.sessions.length * h.item;
  return { groups: shown, before: first ? 0 : before, after: Math.max(0, y - before - drawn) };
}
