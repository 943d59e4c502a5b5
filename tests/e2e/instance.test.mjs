// One window per data folder in the real app: a second start on the same home brings the
// running window forward and ends at once, also after a restart, while the running window goes
// on answering; a start on another home opens a window of its own.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { APP, invoke, makeHome, startApp } from "./harness.mjs";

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

/**
 * Starts the executable in `h` as a desktop launcher would (no WebDriver): {code, signal,
 * output} once it ended. One that has not ended after 20 s (it opened a window) is stopped.
 */
function startAgain(h, env = {}) {
  return new Promise((resolve, reject) => {
    const proc = spawn(APP, [], {
      env: {
        ...process.env,
        HOME: h.home,
        XDG_DATA_HOME: join(h.home, ".local/share"),
        PATH: `${h.bin}:${process.env.PATH}`,
        G_MESSAGES_DEBUG: "vardel",
        ...env,
      },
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
