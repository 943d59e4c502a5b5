// Session deletion with undo: a trashed session stays restorable for seven seconds, then is
// deleted for good. One deletion is pending at a time; trashing another completes the first.
import * as cmd from "../api/commands";
import type { Session } from "../api/commands";
import { navigate, pendingDeletion, reloadAll, route, setPendingDeletion, type PendingDeletion } from "../api/store";
import type { Route } from "../lib/history";

export const UNDO_MS = 7000;

export interface TrashDeps {
  trash(id: string): Promise<unknown>;
  restore(id: string): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  reload(): Promise<void>;
  route(): Route;
  navigate(to: Route): void;
  pending(): PendingDeletion | null;
  setPending(p: PendingDeletion | null): void;
}

const isOpen = (r: Route, id: string) => r.name === "session" && r.id === id;

export function createTrash(deps: TrashDeps) {
  // The lists are refreshed after every step; a failed refresh keeps the lists as they were.
  const reload = () => deps.reload().catch(() => {});

  async function complete(p: PendingDeletion): Promise<void> {
    clearTimeout(p.timer);
    if (deps.pending() === p) deps.setPending(null);
    await deps.remove(p.session.id).catch(() => {});
    await reload();
  }

  /** Moves a session to the trash; it is deleted for good unless undone within seven seconds. */
  async function trashSession(session: Session): Promise<void> {
    const earlier = deps.pending();
    if (earlier) await complete(earlier);
    await deps.trash(session.id);
    const wasOpen = isOpen(deps.route(), session.id);
    if (wasOpen) deps.navigate({ name: "home" });
    const record: PendingDeletion = { session, wasOpen, timer: setTimeout(() => void complete(record), UNDO_MS) };
    deps.setPending(record);
    await reload();
  }

  /** Brings the pending session back, and reopens it when its screen was showing. */
  async function undoTrash(): Promise<void> {
    const p = deps.pending();
    if (!p) return;
    clearTimeout(p.timer);
    deps.setPending(null);
    await deps.restore(p.session.id);
    await reload();
    if (p.wasOpen) deps.navigate({ name: "session", id: p.session.id });
  }

  return { trashSession, undoTrash };
}

export const { trashSession, undoTrash } = createTrash({
  trash: cmd.sessionTrash,
  restore: cmd.sessionRestore,
  remove: cmd.sessionDelete,
  reload: reloadAll,
  route,
  navigate,
  pending: pendingDeletion,
  setPending: setPendingDeletion,
});
