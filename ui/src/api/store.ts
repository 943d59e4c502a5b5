// The interface store: the state more than one screen reads (account, settings, sessions,
// graph, statistics, documents, route history, import progress, pending choices, the pending
// deletion), the loaders that fill it, and the account refresh after the server was used.
// State starts empty; nothing is read from the native side until the shell calls the loaders.
import { createSignal } from "solid-js";
import * as cmd from "./commands";
import type {
  AccountRecord,
  ActivityStats,
  Document,
  Graph,
  ReviewStats,
  Session,
  Settings,
  UsageSummary,
} from "./commands";
import { DAY_MS, localDate, localMidnight } from "../lib/format";
import { currentRoute, initialHistory, pushRoute, stepRoute, type Route } from "../lib/history";

/** A PDF import in progress, or its failure until the learner closes it. */
export interface ImportProgress {
  name: string;
  page: number;
  pages: number;
  error?: string;
}

/** A trashed session waiting out its undo time. */
export interface PendingDeletion {
  session: Session;
  /** Whether the session's screen was showing when it was trashed. */
  wasOpen: boolean;
  timer: ReturnType<typeof setTimeout>;
}

/** Undefined until the first answer: the splash shows meanwhile; null means signed out. */
export const [account, setAccount] = createSignal<AccountRecord | null | undefined>(undefined);
export const [settings, setSettings] = createSignal<Settings | null>(null);
export const [sessions, setSessions] = createSignal<Session[]>([]);
export const [sessionsLoaded, setSessionsLoaded] = createSignal(false);
export const [graph, setGraph] = createSignal<Graph>({ nodes: [], edges: [] });
export const [usageSummary, setUsageSummary] = createSignal<UsageSummary | null>(null);
export const [reviewStats, setReviewStats] = createSignal<ReviewStats | null>(null);
export const [activity, setActivity] = createSignal<ActivityStats | null>(null);
export const [docs, setDocs] = createSignal<Document[]>([]);
export const [importProgress, setImportProgress] = createSignal<ImportProgress | null>(null);
/** The document the home screen will start a session from. */
export const [pendingDoc, setPendingDoc] = createSignal<Document | null>(null);
/** A goal the quick search hands to the home screen. */
export const [goalSeed, setGoalSeed] = createSignal("");
export const [pendingDeletion, setPendingDeletion] = createSignal<PendingDeletion | null>(null);

// ---------------------------------------------------------------------------------------------
// Route history

const [routeHistory, setHistory] = createSignal(initialHistory());

export { routeHistory };
export const route = (): Route => currentRoute(routeHistory());
export const canGoBack = () => routeHistory().position > 0;
export const canGoForward = () => routeHistory().position < routeHistory().entries.length - 1;
/** Opens a route; the current route again changes nothing. */
export const navigate = (to: Route) => setHistory((h) => pushRoute(h, to));
export const goBack = () => setHistory((h) => stepRoute(h, -1));
export const goForward = () => setHistory((h) => stepRoute(h, 1));

// ---------------------------------------------------------------------------------------------
// Loaders

export async function loadSettings(): Promise<void> {
  setSettings(await cmd.settingsGet());
}

export async function refreshAccount(): Promise<void> {
  try {
    setAccount(await cmd.accountGet());
  } catch {
    // A failed check must not sign anybody out, but must end the splash.
    if (account() === undefined) setAccount(null);
  }
}

/** Reloads the lists; sessions, graph and usage change only when all five calls succeeded. */
export async function reloadAll(): Promise<void> {
  const results = await Promise.allSettled([
    cmd.sessionsList(),
    cmd.graphGet(),
    cmd.usageSummary(null),
    loadReviewStats(),
    loadActivity(),
  ] as const);
  const failed = results.find((r) => r.status === "rejected");
  if (failed) throw failed.reason;
  const [list, g, usage] = results as [
    PromiseFulfilledResult<Session[]>,
    PromiseFulfilledResult<Graph>,
    PromiseFulfilledResult<UsageSummary>,
    ...unknown[],
  ];
  setSessions(list.value);
  setSessionsLoaded(true);
  setGraph(g.value);
  setUsageSummary(usage.value);
}

/** Today's review figures: from local midnight to its last millisecond. */
export async function loadReviewStats(): Promise<void> {
  const dayStart = localMidnight(Date.now());
  setReviewStats(await cmd.reviewStats(dayStart + DAY_MS - 1, dayStart));
}

/** Days since which the activity grid is asked for: its 18 weeks and a margin. */
const ACTIVITY_DAYS = 126;

export async function loadActivity(): Promise<void> {
  const now = new Date();
  const since = new Date(localMidnight(now, -ACTIVITY_DAYS));
  setActivity(await cmd.activity(now.getTimezoneOffset(), localDate(now), localDate(since)));
}

export async function loadDocs(): Promise<void> {
  setDocs(await cmd.docsList());
}

// ---------------------------------------------------------------------------------------------
// Account refresh after replies through the server

/** Quiet time after the last reply through the server before the account is read again. */
export const ACCOUNT_REFRESH_DELAY_MS = 800;

let refreshTimer: ReturnType<typeof setTimeout> | undefined;

// A burst of replies refreshes the account once.
function onServerUsed() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    refreshTimer = undefined;
    void refreshAccount();
  }, ACCOUNT_REFRESH_DELAY_MS);
}

if (typeof window !== "undefined") window.addEventListener(cmd.VARDEL_USED, onServerUsed);
