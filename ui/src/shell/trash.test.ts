import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The module's own instance talks to the native side; these tests give it their own deps.
vi.mock("../bridge", () => ({ invoke: vi.fn(), invokeRaw: vi.fn(), Channel: class {} }));
import type { Session } from "../api/commands";
import type { PendingDeletion } from "../api/store";
import type { Route } from "../lib/history";
import { createTrash, UNDO_MS } from "./trash";

const session = (id: string) => ({ id, title: `T${id}` }) as Session;

function setup(start: Route = { name: "home" }) {
  const calls: string[] = [];
  let pending: PendingDeletion | null = null;
  let current = start;
  const trash = createTrash({
    trash: async (id) => calls.push(`trash ${id}`),
    restore: async (id) => calls.push(`restore ${id}`),
    remove: async (id) => calls.push(`delete ${id}`),
    reload: async () => void calls.push("reload"),
    route: () => current,
    navigate: (r) => {
      current = r;
      calls.push(`go ${JSON.stringify(r)}`);
    },
    pending: () => pending,
    setPending: (p) => (pending = p),
  });
  return { ...trash, calls, pending: () => pending, route: () => current };
}

describe("trash with undo", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("deletes for good after seven seconds, not before", async () => {
    const t = setup();
    await t.trashSession(session("a"));
    expect(t.calls).toEqual(["trash a", "reload"]);
    await vi.advanceTimersByTimeAsync(UNDO_MS - 1);
    expect(t.calls).not.toContain("delete a");
    await vi.advanceTimersByTimeAsync(1);
    expect(t.calls.slice(2)).toEqual(["delete a", "reload"]);
    expect(t.pending()).toBeNull();
  });

  it("trashing B within the undo time deletes A at once; undo restores B only", async () => {
    const t = setup();
    await t.trashSession(session("a"));
    await vi.advanceTimersByTimeAsync(3000);
    await t.trashSession(session("b"));
    expect(t.calls).toEqual(["trash a", "reload", "delete a", "reload", "trash b", "reload"]);
    await t.undoTrash();
    expect(t.calls.slice(6)).toEqual(["restore b", "reload"]);
    // Neither timer fires a deletion afterwards.
    await vi.advanceTimersByTimeAsync(UNDO_MS * 2);
    expect(t.calls.filter((c) => c.startsWith("delete"))).toEqual(["delete a"]);
  });

  it("trashing the open session goes home, and undo reopens it", async () => {
    const t = setup({ name: "session", id: "a" });
    await t.trashSession(session("a"));
    expect(t.route()).toEqual({ name: "home" });
    await t.undoTrash();
    expect(t.route()).toEqual({ name: "session", id: "a" });
  });

  it("undo with nothing pending does nothing", async () => {
    const t = setup();
    await t.undoTrash();
    expect(t.calls).toEqual([]);
  });

  it("records nothing when the trash command fails", async () => {
    const t = setup();
    const failing = createTrash({
      trash: async () => Promise.reject("session not found"),
      restore: async () => null,
      remove: async () => null,
      reload: async () => {},
      route: () => ({ name: "home" }),
      navigate: () => {},
      pending: () => null,
      setPending: () => t.calls.push("pending"),
    });
    await expect(failing.trashSession(session("a"))).rejects.toBe("session not found");
    expect(t.calls).toEqual([]);
  });
});
