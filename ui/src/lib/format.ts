// The formatting functions every screen shares: numbers and counts with their nouns, money,
// token counts, times and dates (pt-BR), the greeting of the hour and the short names of the
// server's models. Pure: the time of "now" can be passed in, and defaults to the clock.
import { TUTOR_MODELS } from "./models";

export const DAY_MS = 86_400_000;

/** Local midnight of the day `days` calendar days after the day of `t` (0: that day). */
export function localMidnight(t: number | Date, days = 0): number {
  const d = new Date(t);
  // Calendar arithmetic, not multiples of a day: a daylight-saving change leaves midnight put.
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days).getTime();
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** "$0", "$0.0040" under a cent, else "$1.50". */
export function formatCost(dollars: number): string {
  if (dollars === 0) return "$0";
  return "$" + dollars.toFixed(dollars < 0.01 ? 4 : 2);
}

/** 999 stays 999; 1500 gives "1.5k". */
export function formatTokens(count: number): string {
  return count >= 1000 ? `${(count / 1000).toFixed(1)}k` : String(count);
}

const dayFormat = new Intl.DateTimeFormat("pt-BR", { day: "numeric", month: "short" });

const numberFormat = new Intl.NumberFormat("pt-BR");

/** A number as pt-BR writes it: 1234 gives "1.234", 2.5 gives "2,5". */
export function formatNumber(n: number): string {
  return numberFormat.format(n);
}

/** A count with its noun, singular for exactly one: "1 ligação", "0 ligações", "1.234 ideias". */
export function plural(n: number, one: string, many: string): string {
  return `${formatNumber(n)} ${n === 1 ? one : many}`;
}

/**
 * `text` ended as a sentence: a full stop is added unless it already ends with one (an
 * abbreviated month such as "dez." ends the sentence with its own).
 */
export function endSentence(text: string): string {
  return text.endsWith(".") ? text : text + ".";
}

/** Day and abbreviated month, as pt-BR writes them. */
export function formatDay(t: number): string {
  return dayFormat.format(t);
}

/** Clock time today, "ontem" yesterday, else day and month. */
export function formatWhen(t: number, now: number = Date.now()): string {
  const today = localMidnight(now);
  if (t >= today && t < localMidnight(now, 1)) {
    const d = new Date(t);
    return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  }
  if (t >= localMidnight(now, -1) && t < today) return "ontem";
  return formatDay(t);
}

/** How long ago, rounded down: "agora", "há 5 min", "há 2 h", "há 1 dia", "há 3 dias". */
export function formatAgo(t: number, now: number = Date.now()): string {
  const s = Math.floor((now - t) / 1000);
  if (s < 60) return "agora";
  if (s < 3600) return `há ${Math.floor(s / 60)} min`;
  if (s < 86_400) return `há ${Math.floor(s / 3600)} h`;
  const days = Math.floor(s / 86_400);
  return days === 1 ? "há 1 dia" : `há ${days} dias`;
}

export type DateGroup = "Hoje" | "Ontem" | "Últimos 7 dias" | "Últimos 30 dias" | "Mais antigas";

/** The drawer's date heading for a time. */
export function dateGroup(t: number, now: number = Date.now()): DateGroup {
  if (t >= localMidnight(now)) return "Hoje";
  if (t >= localMidnight(now, -1)) return "Ontem";
  if (t >= localMidnight(now, -7)) return "Últimos 7 dias";
  if (t >= localMidnight(now, -30)) return "Últimos 30 dias";
  return "Mais antigas";
}

/** The local calendar date as YYYY-MM-DD. */
export function localDate(d: Date): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The greeting of a local hour (0 to 23). */
export function greeting(hour: number = new Date().getHours()): string {
  if (hour < 5) return "Boa madrugada";
  if (hour < 12) return "Bom dia";
  if (hour < 18) return "Boa tarde";
  return "Boa noite";
}

/** The short name of a server model; any other id as it is. */
export function modelName(id: string): string {
  return TUTOR_MODELS.find((m) => m.id === id)?.name ?? id;
}
