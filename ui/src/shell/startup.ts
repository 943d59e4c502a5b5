// What the page does once the root mounts, in this order: the reading preferences, the
// settings, the account and the lists, then the background timers, the documents, and the
// window-wide handlers. Answers a function that undoes what lives with the root.
import { loadDocs, loadSettings, refreshAccount, reloadAll } from "../api/store";
import { applyReadingPrefs } from "./reading";

/**
 * When the math typesetter and the session screen load: until then formulas show as
 * placeholders, and the first session opened waits for its screen.
 */
export const MATH_DELAY_MS = 1500;

// The typesetter's module comes with the Markdown views, which load with the screens using them.
const loadMath = () => import("../components/message/typesetter").then((m) => m.loadMath());
// The screen a learner opens most, ready before it is asked for.
const loadSessionScreen = () => import("../screens/session");

/**
 * Work that modules of their own start with the root, each answering how to stop it: the
 * review reminders (first after 60 s, then every 20 minutes), the update checks (first after
 * 8 s, then every 6 hours), the download of the needed voice models (after 4 s), and the
 * window-wide drop handlers of the PDF import. They register here before the root mounts.
 */
export type RootTask = () => (() => void) | void;
export const rootTasks: { reminders?: RootTask; updates?: RootTask; voice?: RootTask; drop?: RootTask } = {};

// A failed load keeps the state it had; the screens show what there is.
const quietly = (p: Promise<unknown>) => void p.catch(() => {});
// The start-up benchmark reads when each load ended.
const marked = (name: string, p: Promise<unknown>) => p.finally(() => performance.mark(name));

export function startUp(): () => void {
  const stops: Array<() => void> = [];
  applyReadingPrefs();
  quietly(marked("settings", loadSettings()));
  quietly(marked("account", refreshAccount()));
  quietly(marked("lists", reloadAll()));
  const math = setTimeout(() => {
    quietly(marked("math", loadMath()));
    quietly(loadSessionScreen());
  }, MATH_DELAY_MS);
  stops.push(() => clearTimeout(math));
  const start = (task?: RootTask) => {
    const stop = task?.();
    if (stop) stops.push(stop);
  };
  start(rootTasks.reminders);
  start(rootTasks.updates);
  start(rootTasks.voice);
  quietly(marked("docs", loadDocs()));
  start(rootTasks.drop);
  return () => stops.forEach((stop) => stop());
}
