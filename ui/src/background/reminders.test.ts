import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), invokeRaw: vi.fn(), invokePlugin: vi.fn(), Channel: class {} }));

import { checkReminder, reminderText, startReminders, type ReminderDeps } from "./reminders";

/** A page whose clock is Vitest's fake one; storage is a plain variable. */
function page(over: Partial<ReminderDeps> = {}) {
  const state = { enabled: true, due: 3, streak: 0, focused: false, last: null as string | null, storable: true };
  const sent: [string, string][] = [];
  const deps: ReminderDeps = {
    enabled: () => state.enabled,
    due: () => state.due,
    streak: () => state.streak,
    focused: () => state.focused,
    now: () => new Date(),
    readLast: () => state.last,
    writeLast: (d) => {
      if (!state.storable) return false;
      state.last = d;
      return true;
    },
    remind: async (t, b) => void sent.push([t, b]),
    ...over,
  };
  return { state, sent, deps };
}

const MIN = 60_000;

describe("the daily reminder", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits for nine o'clock, then reminds once that day, and again the next", async () => {
    vi.setSystemTime(new Date(2026, 11, 17, 8, 19, 30));
    const { sent, state, deps } = page();
    const stop = startReminders(deps);
    // Checks at 08:20:30, 08:40:30 and 09:00:30.
    await vi.advanceTimersByTimeAsync(MIN);
    await vi.advanceTimersByTimeAsync(20 * MIN);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(20 * MIN);
    expect(sent).toEqual([
      ["3 ideias para revisar hoje", "Leva poucos minutos, e é revendo na hora certa que a ideia fica."],
    ]);
    expect(state.last).toBe("2026-12-17");
    await vi.advanceTimersByTimeAsync(14 * 60 * MIN);
    expect(sent).toHaveLength(1);
    // The next morning.
    await vi.advanceTimersByTimeAsync(10 * 60 * MIN);
    expect(sent).toHaveLength(2);
    expect(state.last).toBe("2026-12-18");
    stop();
    await vi.advanceTimersByTimeAsync(24 * 60 * MIN);
    expect(sent).toHaveLength(2);
  });

  it("stays quiet at 08:59 and sends at 09:00 exactly", () => {
    const { sent, deps } = page();
    vi.setSystemTime(new Date(2026, 11, 17, 8, 59, 59));
    expect(checkReminder(deps)).toBe(false);
    vi.setSystemTime(new Date(2026, 11, 17, 9, 0, 0));
    expect(checkReminder(deps)).toBe(true);
    expect(sent).toHaveLength(1);
  });

  it("waits while the window has the focus, and sends at the first check in the background", () => {
    vi.setSystemTime(new Date(2026, 11, 17, 10, 0));
    const { sent, state, deps } = page();
    state.focused = true;
    expect(checkReminder(deps)).toBe(false);
    expect(state.last).toBeNull();
    state.focused = false;
    expect(checkReminder(deps)).toBe(true);
    expect(sent).toHaveLength(1);
  });

  it.each([
    ["the switch is off", { enabled: false }],
    ["nothing is due", { due: 0 }],
    ["storage cannot keep the mark", { storable: false }],
    ["a reminder went out today", { last: "2026-12-17" }],
  ])("sends nothing when %s", (_why, change) => {
    vi.setSystemTime(new Date(2026, 11, 17, 10, 0));
    const { sent, state, deps } = page();
    Object.assign(state, change);
    expect(checkReminder(deps)).toBe(false);
    expect(sent).toEqual([]);
  });

  it("ignores a failing notification", async () => {
    vi.setSystemTime(new Date(2026, 11, 17, 10, 0));
    const { deps } = page({ remind: () => Promise.reject("no notification service") });
    expect(checkReminder(deps)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
  });
});

describe("the reminder's words", () => {
  it.each([
    [1, 0, "1 ideia para revisar hoje", "Leva poucos minutos, e é revendo na hora certa que a ideia fica."],
    [2, 1, "2 ideias para revisar hoje", "Leva poucos minutos, e é revendo na hora certa que a ideia fica."],
    [12, 5, "12 ideias para revisar hoje", "Leva poucos minutos e mantém a sua sequência de 5 dias."],
  ])("%i due with a streak of %i", (due, streak, title, body) => {
    expect(reminderText(due, streak)).toEqual({ title, body });
  });
});
