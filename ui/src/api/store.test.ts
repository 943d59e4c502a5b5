// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), invokeRaw: vi.fn(), Channel: class {} }));
vi.mock("../bridge", () => bridge);

import * as store from "./store";

type Answers = Record<string, unknown>;

function answer(answers: Answers = {}) {
  bridge.invoke.mockReset().mockImplementation(async (name: string) => {
    const a = answers[name];
    if (a instanceof Error) throw a.message;
    return a ?? null;
  });
}

beforeEach(() => {
  answer();
  store.setAccount(undefined);
  store.setSessions([]);
  store.setSessionsLoaded(false);
  store.setUsageSummary(null);
  store.setReviewStats(null);
  store.setActivity(null);
});

const calls = (name: string) => bridge.invoke.mock.calls.filter(([n]) => n === name).map(([, args]) => args);

const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const session = { id: "s1", title: "T", plan: null };

afterEach(() => vi.useRealTimers());

describe("loaders", () => {
  it("ends the unknown account as signed out when the check fails, and keeps a known one", async () => {
    answer({ account_get: new Error("falhou") });
    expect(store.account()).toBeUndefined();
    await store.refreshAccount();
    expect(store.account()).toBeNull();

    store.setAccount({ email: "a@b.c" });
    await store.refreshAccount();
    expect(store.account()).toEqual({ email: "a@b.c" });
  });

  it("sets the lists only after all five calls answered", async () => {
    answer({
      sessions_list: [session],
      graph_get: { nodes: [{ id: "n" }], edges: [] },
      usage_summary: { session_cost: 0, session_tokens: 0, total_cost: 1.5 },
      review_stats: { due: 2, done_today: 0, total: 3, next_due: null },
      activity: { days: [], streak: 0, best: 0, today: false },
    });
    expect(store.sessionsLoaded()).toBe(false);
    await store.reloadAll();
    expect(store.sessions()).toEqual([session]);
    expect(store.sessionsLoaded()).toBe(true);
    expect(store.graph().nodes).toHaveLength(1);
    expect(store.usageSummary()?.total_cost).toBe(1.5);
    expect(store.reviewStats()?.due).toBe(2);
    expect(calls("usage_summary")).toEqual([{ sessionId: null }]);
  });

  it("keeps the lists when one call fails, while the statistics still set themselves", async () => {
    answer({
      sessions_list: [session],
      graph_get: new Error("database lock poisoned"),
      usage_summary: { session_cost: 0, session_tokens: 0, total_cost: 0 },
      review_stats: { due: 1, done_today: 0, total: 1, next_due: null },
      activity: { days: [], streak: 4, best: 4, today: true },
    });
    await expect(store.reloadAll()).rejects.toBe("database lock poisoned");
    expect(store.sessions()).toEqual([]);
    expect(store.sessionsLoaded()).toBe(false);
    expect(store.usageSummary()).toBeNull();
    expect(store.reviewStats()?.due).toBe(1);
    expect(store.activity()?.streak).toBe(4);
  });

  it("asks for today's statistics from local midnight to its last millisecond", async () => {
    vi.useFakeTimers({ now: at(2026, 12, 17, 14, 30) });
    answer({ review_stats: { due: 0, done_today: 0, total: 0, next_due: null } });
    await store.loadReviewStats();
    const midnight = at(2026, 12, 17);
    expect(calls("review_stats")).toEqual([{ until: midnight + 86_400_000 - 1, dayStart: midnight }]);
  });

  it("asks for the activity of the last 126 local days with the zone offset", async () => {
    vi.useFakeTimers({ now: at(2026, 3, 2, 0, 10) });
    answer();
    await store.loadActivity();
    expect(calls("activity")).toEqual([
      { offsetMin: new Date().getTimezoneOffset(), today: "2026-03-02", since: "2025-10-27" },
    ]);
  });

  it("loads settings and documents", async () => {
    answer({ settings_get: { teacher: { provider_id: "vardel" } }, docs_list: [{ id: "d" }] });
    await Promise.all([store.loadSettings(), store.loadDocs()]);
    expect(store.settings()?.teacher.provider_id).toBe("vardel");
    expect(store.docs()).toEqual([{ id: "d" }]);
  });
});

describe("account refresh after the server was used", () => {
  beforeEach(() => vi.useFakeTimers());

  it("reads the account once, 800 ms after the last of a burst", async () => {
    answer({ account_get: { email: "a@b.c" } });
    const VARDEL_USED = "vardel-used";
    for (let i = 0; i < 3; i++) {
      window.dispatchEvent(new Event(VARDEL_USED));
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(calls("account_get")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(499);
    expect(calls("account_get")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("account_get")).toHaveLength(1);
    expect(store.account()).toEqual({ email: "a@b.c" });
  });
});

describe("route history", () => {
  it("navigates, goes back and forward through the store", async () => {
    answer();
    expect(store.route()).toEqual({ name: "home" });
    expect(store.canGoBack()).toBe(false);
    store.navigate({ name: "session", id: "s1" });
    store.navigate({ name: "session", id: "s1" });
    store.navigate({ name: "graph" });
    store.goBack();
    expect(store.route()).toEqual({ name: "session", id: "s1" });
    expect(store.canGoForward()).toBe(true);
    store.goForward();
    store.goForward();
    expect(store.route()).toEqual({ name: "graph" });
    expect(store.routeHistory().entries).toHaveLength(3);
  });
});
