// When the page's process ends, the shell loads the page again with a flag in its address: the
// page then tells the learner what happened. The flag leaves the address as soon as it is read.
import { createSignal } from "solid-js";

/** The query the shell adds to the page's address when it loads the page again. */
export const RESTARTED_QUERY = "restarted";

/** Whether the address carries the shell's flag; the flag is taken out of it. */
export function takeRestartedFlag(): boolean {
  const params = new URLSearchParams(location.search);
  if (!params.has(RESTARTED_QUERY)) return false;
  params.delete(RESTARTED_QUERY);
  const rest = params.toString();
  history.replaceState(history.state, "", location.pathname + (rest ? `?${rest}` : "") + location.hash);
  return true;
}

/** Whether the notice that the window came back is shown. */
export const [restartNotice, setRestartNotice] = createSignal(takeRestartedFlag());
