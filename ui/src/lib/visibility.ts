// Whether the page can be seen. The engine marks the document hidden when the window is
// minimised, but not when other windows cover it whole; the native shell reports that case
// itself, as `__vardelWindowCovered` and the event below.

declare global {
  interface Window {
    /** Set by the native shell: true while other windows cover the whole window. */
    __vardelWindowCovered?: boolean;
  }
}

/** The event the native shell sends when the window becomes covered or uncovered. */
export const WINDOW_VISIBILITY_EVENT = "vardel-window-visibility";

/** True while nothing of the page can be seen: the document hidden or the window covered. */
export function pageHidden(): boolean {
  return document.hidden || window.__vardelWindowCovered === true;
}

/** Calls `listener` whenever `pageHidden` may have changed; answers the function that stops it. */
export function onPageVisibility(listener: () => void): () => void {
  document.addEventListener("visibilitychange", listener);
  window.addEventListener(WINDOW_VISIBILITY_EVENT, listener);
  return () => {
    document.removeEventListener("visibilitychange", listener);
    window.removeEventListener(WINDOW_VISIBILITY_EVENT, listener);
  };
}
