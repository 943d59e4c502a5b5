// Focus that is given a moment later (once the element is drawn, after a screen change): it
// happens only when the learner has not put the focus somewhere else in the meantime, so a
// field they went to (the quick search with Ctrl+K, say) keeps what they type.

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
