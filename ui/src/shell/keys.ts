// The window-wide keyboard shortcuts. Ctrl and Cmd count alike; the key is compared in lower
// case. Ctrl+M belongs to the dictation button of the focused field, which asks
// `isDictationKey`.

export type Shortcut = "drawer" | "home" | "undo" | "search";

export interface KeyState {
  /** A session deletion is waiting out its undo time. */
  deletionPending: boolean;
}

/** Whether the focus is somewhere typing happens: there Ctrl+Z undoes the typing. */
export function isEditable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  return (el as HTMLElement).isContentEditable === true;
}

type KeyLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

/** The shortcut a key press asks for, or null when it is not one of ours. */
export function shortcutOf(e: KeyLike, state: KeyState, focused: Element | null): Shortcut | null {
  if (!(e.ctrlKey || e.metaKey)) return null;
  const key = e.key.toLowerCase();
  // K works whatever else is held.
  if (key === "k") return "search";
  if (e.shiftKey || e.altKey) return null;
  if (key === "b") return "drawer";
  if (key === "n") return "home";
  if (key === "z" && state.deletionPending && !isEditable(focused)) return "undo";
  return null;
}

/** Ctrl+M or Cmd+M, without Shift or Alt: the focused field's dictation starts or stops. */
export function isDictationKey(e: KeyLike): boolean {
  return (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "m";
}
