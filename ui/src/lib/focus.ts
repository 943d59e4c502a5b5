// Where the keyboard goes. Focus that is given a moment later (once the element is drawn, after
// a screen change) happens only when the learner has not put the focus somewhere else in the
// meantime, so a field they went to (the quick search with Ctrl+K, say) keeps what they type.
// A modal dialog holds the focus inside itself while it is open and gives it back on closing.

/** What a deferred focus reads of the page and how it waits. */
export interface FocusEnv {
  /** The element that has the focus now. */
  active(): unknown;
  /** Whether that element holds no focus of the learner's: none, the page's body, or gone from the page. */
  idle(element: unknown): boolean;
  /** Runs `run` once, later (the next display frame in the page). */
  schedule(run: () => void): void;
}

export interface Focusable {
  focus(options?: FocusOptions): void;
}

/** The page's own focus, waiting for the next display frame. */
export const pageFocus: FocusEnv = {
  active: () => document.activeElement,
  idle: (el) => !el || el === document.body || (el instanceof Element && !el.isConnected),
  schedule: (run) => void requestAnimationFrame(run),
};

/** The page's own focus, given as soon as the current task is done (the element is drawn by then). */
export const pageFocusSoon: FocusEnv = { ...pageFocus, schedule: (run) => queueMicrotask(run) };

/**
 * Focuses what `target` answers once `env` schedules it, unless the focus moved meanwhile
 * from where it was when asked to another element that still holds it.
 */
export function focusLater(target: () => Focusable | null | undefined, env: FocusEnv = pageFocus): void {
  const before = env.active();
  // Called without a receiver: a window method handed over as the scheduler (queueMicrotask,
  // requestAnimationFrame) refuses to run on any object but the window, and throws.
  const { schedule } = env;
  schedule(() => {
    const now = env.active();
    if (now !== before && !env.idle(now)) return;
    target()?.focus();
  });
}

// ---------------------------------------------------------------------------------------------
// Modal dialogs

/** What Tab stops at. */
const TAB_STOPS =
  'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The controls inside `box` that Tab stops at, in page order: drawn, visible and not made inert. */
function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
    (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden" && !el.closest("[inert]"),
  );
}

/** The dialogs holding the keyboard, the newest last: only the newest one acts on Tab. */
const held: HTMLElement[] = [];

/**
 * Holds the keyboard inside `dialog` while it is open, as a modal dialog does: the rest of the
 * page is made inert (no focus, no clicks, hidden from assistive technology), Tab and
 * Shift+Tab go round the dialog's own controls, and letting go gives the focus back to what
 * had it when the dialog opened. Call it once the dialog is in the page; answers the function
 * that lets go. Dialogs may stack: each one lets go of what it made inert itself.
 */
export function holdFocus(dialog: HTMLElement): () => void {
  const opener = document.activeElement;
  // Everything beside the dialog and beside each box that holds it, up to the page's body.
  const madeInert: HTMLElement[] = [];
  for (let el: HTMLElement = dialog; el.parentElement && el !== document.body; el = el.parentElement) {
    for (const sibling of el.parentElement.children) {
      if (sibling === el || !(sibling instanceof HTMLElement) || sibling.inert) continue;
      sibling.inert = true;
      madeInert.push(sibling);
    }
  }
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || e.ctrlKey || e.altKey || e.metaKey || held[held.length - 1] !== dialog) return;
    const stops = tabStops(dialog);
    const at = stops.indexOf(document.activeElement as HTMLElement);
    let next: HTMLElement | undefined;
    if (stops.length === 0) next = dialog;
    else if (e.shiftKey && at <= 0) next = stops[stops.length - 1];
    else if (!e.shiftKey && (at < 0 || at === stops.length - 1)) next = stops[0];
    if (!next) return; // a step inside the dialog: the page's own order
    e.preventDefault();
    next.focus();
  };
  held.push(dialog);
  document.addEventListener("keydown", onKey, true);
  return () => {
    document.removeEventListener("keydown", onKey, true);
    held.splice(held.indexOf(dialog), 1);
    for (const el of madeInert) el.inert = false;
    if (opener instanceof HTMLElement && opener.isConnected && !opener.closest("[inert]")) opener.focus();
  };
}
