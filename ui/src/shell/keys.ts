// The window-wide keyboard shortcuts. Ctrl and Cmd count alike; the key is compared in lower
// case. Ctrl+M belongs to the dictation button of the focused field, which asks
// `isDictationKey`.

/**
 * "undoTyping" and "redoTyping" are the focused field's own editing history: the web view keeps
 * it but binds no key to it, so the window's keys run it.
 */
export type Shortcut = "drawer" | "home" | "undo" | "search" | "undoTyping" | "redoTyping";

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

// Inputs whose value is typed text; a check box or a slider has no typing to undo.
const TYPED_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number"]);

/** Whether the focus is in a field that holds typed text, whose typing Ctrl+Z and Ctrl+Y edit. */
export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el.tagName === "TEXTAREA") return true;
  if (el.tagName === "INPUT") return TYPED_INPUTS.has((el as HTMLInputElement).type);
  return (el as HTMLElement).isContentEditable === true;
}

type KeyLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

/** The shortcut a key press asks for, or null when it is not one of ours. */
export function shortcutOf(e: KeyLike, state: KeyState, focused: Element | null): Shortcut | null {
  if (!(e.ctrlKey || e.metaKey)) return null;
  const key = e.key.toLowerCase();
  // K works whatever else is held.
  if (key === "k") return "search";
  if (e.altKey) return null;
  // In a text field Z undoes the typing and Shift+Z or Y redo it, whatever else is waiting for
  // these keys outside fields (the session trash, the board).
  if (isTextField(focused)) {
    if (key === "z") return e.shiftKey ? "redoTyping" : "undoTyping";
    if (key === "y" && !e.shiftKey) return "redoTyping";
  }
  if (e.shiftKey) return null;
  if (key === "b") return "drawer";
  if (key === "n") return "home";
  if (key === "z" && state.deletionPending && !isEditable(focused)) return "undo";
  return null;
}

/** Ctrl+M or Cmd+M, without Shift or Alt: the focused field's dictation starts or stops. */
export function isDictationKey(e: KeyLike): boolean {
  return (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "m";
}
