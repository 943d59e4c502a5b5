// The self-update: checks the release server through the shell's updater, downloads a newer
// version in the background and offers the restart that installs it. The shell verifies the
// archive's signature before the download counts as done, and installs only what it holds by
// handle: the page never hands it bytes or an address.
import { createSignal } from "solid-js";
import { Channel, invokePlugin } from "../bridge";

export type UpdateState =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "current"; at: number }
  | { phase: "downloading"; version: string; got: number; total?: number }
  | { phase: "ready"; version: string }
  | { phase: "installing"; version: string }
  | { phase: "error"; message: string };

export const FIRST_CHECK_MS = 8000;
export const CHECK_EVERY_MS = 21_600_000;
export const CHECK_TIMEOUT_MS = 30_000;

export const CHECK_FAILED = "Não consegui procurar atualizações. Confira a internet e tente de novo.";
export const INSTALL_FAILED = "A atualização não pôde ser instalada. Tente de novo mais tarde.";

/** A newer release the shell found; `rid` names it in the later calls. */
export interface FoundUpdate {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string;
}

export type DownloadEvent =
  | { event: "Started"; data?: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** The shell's updater, process and application plugins, as this module uses them. */
export interface Updater {
  check: (timeoutMs: number) => Promise<FoundUpdate | null>;
  /** Settles once the archive is downloaded and its signature verified. */
  download: (rid: number, onEvent: (e: DownloadEvent) => void) => Promise<unknown>;
  install: (rid: number) => Promise<unknown>;
  restart: () => Promise<unknown>;
  version: () => Promise<string>;
}

export const shellUpdater: Updater = {
  check: (timeout) => invokePlugin<FoundUpdate | null>("updater", "check", { timeout }),
  download: (rid, onEvent) =>
    invokePlugin("updater", "download", { rid, onEvent: new Channel<DownloadEvent>(onEvent) }),
  install: (rid) => invokePlugin("updater", "install", { rid }),
  restart: () => invokePlugin("process", "restart"),
  version: () => invokePlugin<string>("app", "version"),
};

export function createUpdates(updater: Updater, now: () => number = Date.now) {
  const [state, setState] = createSignal<UpdateState>({ phase: "idle" });
  const [appVersion, setAppVersion] = createSignal("");
  // The downloaded and verified update, once there is one.
  let held: FoundUpdate | null = null;

  async function check(): Promise<void> {
    const phase = state().phase;
    if (phase === "checking" || phase === "downloading" || phase === "ready" || phase === "installing") return;
    setState({ phase: "checking" });
    try {
      const found = await updater.check(CHECK_TIMEOUT_MS);
      if (!found) {
        setState({ phase: "current", at: now() });
        return;
      }
      const { version } = found;
      let got = 0;
      let total: number | undefined;
      let done = false;
      setState({ phase: "downloading", version, got });
      await updater.download(found.rid, (e) => {
        // Events may trail the answer: they never move a finished download back.
        if (done) return;
        if (e.event === "Started") total = e.data?.contentLength ?? undefined;
        else if (e.event === "Progress") got += e.data.chunkLength;
        else return;
        setState({ phase: "downloading", version, got, total });
      });
      done = true;
      held = found;
      setState({ phase: "ready", version });
    } catch (err) {
      console.error("update check or download failed:", err);
      setState({ phase: "error", message: CHECK_FAILED });
    }
  }

  async function install(): Promise<void> {
    const update = held;
    if (!update || state().phase === "installing") return;
    setState({ phase: "installing", version: update.version });
    try {
      await updater.install(update.rid);
      await updater.restart();
    } catch (err) {
      console.error("install of the update failed:", err);
      setState({ phase: "error", message: INSTALL_FAILED });
    }
  }

  /** Reads the version, checks after 8 s and then every 6 hours; answers how to stop. */
  function start(): () => void {
    updater.version().then(setAppVersion, () => setAppVersion(""));
    let every: ReturnType<typeof setInterval> | undefined;
    // A ready update makes each later check a no-op until it is installed.
    const first = setTimeout(() => {
      void check();
      every = setInterval(() => void check(), CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }

  return { state, appVersion, setAppVersion, check, install, start };
}

const page = createUpdates(shellUpdater);

export const updateState = page.state;
export const appVersion = page.appVersion;
export const checkForUpdate = page.check;
export const installUpdate = page.install;

/**
 * What the page starts with the root. Under automation the checks wait for the test to ask
 * (through `window.__VARDEL_UPDATES__`), so a test never races a timer it cannot see.
 */
export function startUpdates(): () => void {
  if (typeof navigator !== "undefined" && navigator.webdriver) {
    shellUpdater.version().then(page.setAppVersion, () => page.setAppVersion(""));
    (window as unknown as { __VARDEL_UPDATES__: unknown }).__VARDEL_UPDATES__ = Object.freeze({
      check: checkForUpdate,
      install: installUpdate,
      state: () => updateState(),
    });
    return () => {};
  }
  return page.start();
}
