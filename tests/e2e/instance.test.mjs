// One window per data folder in the real app: a second start on the same home brings the
// running window forward and ends at once, also after a restart, while the running window goes
// on answering; a start on another home opens a window of its own. While a start that cannot go
// on shows why, a second start is told so and ends, and only that message comes forward.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { APP, endProcess, invoke, makeHome, startApp, startProcess } from "./harness.mjs";

const CAME_FORWARD = /vardel-DEBUG.*: the window came forward for another start on its data folder$/;

const home = makeHome("vardel-instance-");
let app;
// The lines the running window wrote, and who waits for one.
const lines = [];
const listeners = new Set();
function log(line) {
  lines.push(line);
  for (const listen of listeners) listen(line);
}
/** Resolves once the running window writes a line matching `pattern` after `from` lines. */
function heard(pattern, from = lines.length) {
  return new Promise((resolve) => {
    if (lines.slice(from).some((l) => pattern.test(l))) return resolve();
    const listen = (line) => {
      if (!pattern.test(line)) return;
      listeners.delete(listen);
      resolve();
    };
    listeners.add(listen);
  });
}

/** The environment of a start in `h` as a desktop launcher makes it, with its debug lines. */
function launcherEnv(h, env = {}) {
  return {
    ...process.env,
    HOME: h.home,
    XDG_DATA_HOME: join(h.home, ".local/share"),
    PATH: `${h.bin}:${process.env.PATH}`,
    G_MESSAGES_DEBUG: "vardel",
    ...env,
  };
}

/**
 * Starts the executable in `h` as a desktop launcher would (no WebDriver): {code, signal,
 * output} once it ended. One that has not ended after 20 s (it opened a window) is stopped.
 */
function startAgain(h, env = {}) {
  return new Promise((resolve, reject) => {
    const proc = startProcess(APP, [], {
      env: launcherEnv(h, env),
      stdio: ["ignore", "pipe", "pipe"],
      timeout: 20000,
    });
    // GLib writes debug lines on the standard output, warnings on the error.
    let output = "";
    proc.stdout.on("data", (d) => (output += d));
    proc.stderr.on("data", (d) => (output += d));
    proc.on("error", reject);
    proc.on("close", (code, signal) => resolve({ code, signal, output }));
  });
}

/** A second start on the running window's home: it ends at once and the window comes forward. */
async function secondStart(env) {
  const forward = heard(CAME_FORWARD);
  const second = await startAgain(home, env);
  assert.equal(second.signal, null, `the second start did not end by itself:\n${second.output}`);
  assert.equal(second.code, 0, second.output);
  assert.match(second.output, /the window already open on this data folder came forward/);
  assert.doesNotMatch(second.output, /the window made/, "the second start made a window of its own");
  await forward;
  // The running window still answers, through its page.
  assert.ok(Array.isArray(await invoke(app.driver, "sessions_list")));
}

before(async () => {
  app = await startApp(home, { env: { G_MESSAGES_DEBUG: "vardel" }, log });
});

after(() => app?.stop());

describe("one window per data folder", () => {
  it("brings the running window forward when the app is started again on the same data", async () => {
    await secondStart({ DESKTOP_STARTUP_ID: "vardel-e2e_TIME1000" });
    await secondStart({});
  });

  it("does the same for the window of a restart", async () => {
    await app.relaunch();
    await secondStart({});
  });

  it("opens a window of its own for another home while this one runs", async () => {
    const other = makeHome("vardel-instance-other-");
    const second = await startApp(other);
    try {
      assert.ok(Array.isArray(await invoke(second.driver, "sessions_list")));
      assert.ok(Array.isArray(await invoke(app.driver, "sessions_list")));
    } finally {
      await second.stop();
    }
  });
});

/**
 * The window types (such as "_NET_WM_WINDOW_TYPE_DIALOG") of the top-level windows of process
 * `pid` that are on the screen.
 */
function windowsOnScreen(pid) {
  const tree = spawnSync("xwininfo", ["-root", "-children"], { encoding: "utf8" }).stdout ?? "";
  const types = [];
  for (const id of tree.match(/0x[0-9a-f]+/g) ?? []) {
    const props =
      spawnSync("xprop", ["-id", id, "_NET_WM_PID", "_NET_WM_WINDOW_TYPE"], { encoding: "utf8" }).stdout ?? "";
    if (!props.includes(`_NET_WM_PID(CARDINAL) = ${pid}\n`)) continue;
    const info = spawnSync("xwininfo", ["-id", id], { encoding: "utf8" }).stdout ?? "";
    if (/Map State: IsViewable/.test(info)) types.push(props.match(/_NET_WM_WINDOW_TYPE\(ATOM\) = (\S+)/)?.[1]);
  }
  return types;
}

const DIALOG = "_NET_WM_WINDOW_TYPE_DIALOG";
const SETUP_FAILED = "Failed to setup app: error encountered during setup hook: ";

/**
 * Starts the executable in `h` as a desktop launcher would and leaves it running: {proc, output(),
 * heard(pattern), ended}, where `heard` resolves once its output has a line matching `pattern`
 * and rejects if it ends first.
 */
function launchHeld(h) {
  const proc = startProcess(APP, [], { env: launcherEnv(h), stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const waiting = new Set();
  const ended = new Promise((resolve) => proc.on("close", (code, signal) => resolve({ code, signal })));
  const check = () => {
    for (const w of waiting) {
      if (!w.pattern.test(output)) continue;
      waiting.delete(w);
      w.resolve();
    }
  };
  proc.stdout.on("data", (d) => ((output += d), check()));
  proc.stderr.on("data", (d) => ((output += d), check()));
  ended.then(() => {
    for (const w of waiting) w.reject(new Error(`ended before ${w.pattern}:\n${output}`));
  });
  const heard = (pattern) =>
    new Promise((resolve, reject) => {
      waiting.add({ pattern, resolve, reject });
      check();
    });
  return { proc, output: () => output, heard, ended };
}

/** Resolves once process `pid` shows its message window. */
async function messageShown(pid, ended) {
  let gone = false;
  ended.then(() => (gone = true));
  while (!windowsOnScreen(pid).includes(DIALOG)) {
    if (gone) throw new Error("the start ended before its message window showed");
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("a start that cannot go on", () => {
  const cases = [
    {
      name: "tells a later start that the app cannot start, and brings only its message forward",
      // The database is a folder: the setup step fails at once, and the second start comes
      // while the message window shows.
      arrange(data) {
        mkdirSync(join(data, "vardel.db"), { recursive: true });
        return { release() {} };
      },
      async untilSecond(first) {
        await first.heard(new RegExp(`^${SETUP_FAILED}`, "m"));
        await messageShown(first.proc.pid, first.ended);
      },
    },
    {
      name: "does the same for a later start that came while the set-up still waited",
      // Another process holds the data folder: the setup step waits for it a few seconds, and
      // the second start is being answered when it gives up.
      async arrange(data) {
        mkdirSync(data, { recursive: true });
        // The holder leads a process group of its own: ending it ends the sleep that holds the
        // lock, which would otherwise outlive it and keep this file's runner waiting on its output.
        const holder = startProcess("flock", ["-x", join(data, "instance.lock"), "-c", "echo held; exec sleep 600"], {
          stdio: ["ignore", "pipe", "inherit"],
        });
        await new Promise((resolve) => holder.stdout.once("data", resolve));
        return { release: () => endProcess(holder) };
      },
      async untilSecond(first) {
        await first.heard(/start-up: the window made/);
      },
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const h = makeHome("vardel-instance-failing-");
      const held = await c.arrange(join(h.home, ".local/share/app.vardel.desktop"));
      const first = launchHeld(h);
      try {
        await c.untilSecond(first);
        const second = await startAgain(h);
        assert.equal(second.signal, null, `the second start did not end by itself:\n${second.output}`);
        assert.equal(second.code, 1, second.output);
        assert.match(
          second.output,
          new RegExp(`^error while running Vardel: another start holds \\S+ and cannot start: ${SETUP_FAILED}`, "m"),
        );
        assert.doesNotMatch(second.output, /came forward|start-up: the window made/);

        // The first start still shows why, and nothing else: its message came forward for the
        // second start, its main window never did.
        await first.heard(/the message of a start that cannot go on came forward for another start/);
        await messageShown(first.proc.pid, first.ended);
        assert.deepEqual(windowsOnScreen(first.proc.pid), [DIALOG]);
        assert.doesNotMatch(first.output(), /the window came forward/);
        assert.equal(first.proc.exitCode, null, "the failed start ended before its message was closed");
      } finally {
        first.proc.kill();
        await first.ended;
        await held.release();
        rmSync(h.home, { recursive: true, force: true });
      }
    });
  }
});
