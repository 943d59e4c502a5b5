// What every end-to-end test file shares: a throwaway home with a fake link opener, a
// WebKitWebDriver that starts the real executable, the stand-in Vardel server, page scripts
// and screenshots. Everything listens on 127.0.0.1 only.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after } from "node:test";
import { deflateSync } from "node:zlib";
import webdriver from "selenium-webdriver";
import http from "selenium-webdriver/http/index.js";

export const APP = process.env.VARDEL_APP;
export const PDFJS = process.env.VARDEL_PDFJS;
export const SERVER = process.env.VARDEL_E2E_SERVER; // the stand-in server's executable
export const VOICE_MODELS = process.env.VARDEL_E2E_VOICE_MODELS; // the stand-in voice-model repository
// Screenshots go under the build folder, never into the repository.
export const SHOTS = process.env.VARDEL_E2E_SHOTS ?? join(dirname(APP ?? "."), "screenshots");
assert.ok(APP && PDFJS, "VARDEL_APP and VARDEL_PDFJS must be set");

export const { By, Key, until } = webdriver;

// Every process the harness starts leads a process group of its own, which also holds what it
// starts in turn: the driver's apps and their engine's processes. Each group is ended whatever
// state its processes are in: by its owner's stop, by a hook when the test file's tests are
// done, and at the latest when the file's process ends. An app that no longer answers (its page's process died,
// or it hangs) would otherwise outlive its file and keep the test runner waiting on the output
// it shares.
const groups = new Set();
// The apps of startApp not stopped yet; a hook at the file's end stops them in order.
const apps = new Set();

/** `spawn`, with the child leading a process group that endProcess (or the file's end) ends. */
export function startProcess(command, args, options = {}) {
  const proc = spawn(command, args, { ...options, detached: true });
  groups.add(proc);
  // A group whose leader ended with nothing left in it is forgotten: its number may be reused.
  proc.once("exit", () => {
    if (groupLeft(proc).length === 0) groups.delete(proc);
  });
  return proc;
}

// The kernel's process table: {pid, comm, state, ppid, pgid} of each process now.
function processTable() {
  const table = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // it ended meanwhile
    }
    // The command name stands in parentheses and may hold blanks and parentheses itself.
    const close = stat.lastIndexOf(")");
    const [state, ppid, pgid] = stat.slice(close + 2).split(" ");
    table.push({
      pid: Number(name),
      comm: stat.slice(stat.indexOf("(") + 1, close),
      state,
      ppid: Number(ppid),
      pgid: Number(pgid),
    });
  }
  return table;
}

/** The running processes below `pid` (not `pid` itself): {pid, comm, state, ppid, pgid}. */
export function descendants(pid) {
  const table = processTable().filter((p) => p.state !== "Z");
  const found = [];
  for (let parents = new Set([pid]); parents.size > 0;) {
    const children = table.filter((p) => parents.has(p.ppid));
    found.push(...children);
    parents = new Set(children.map((p) => p.pid));
  }
  return found;
}

// Those of `pids` still running.
function running(pids) {
  return processTable().filter((p) => p.state !== "Z" && pids.has(p.pid));
}

/** Those of `processes` (as descendants lists them) still running. */
export function stillRunning(processes) {
  const table = processTable();
  return processes.filter((p) => table.some((q) => q.pid === p.pid && q.comm === p.comm && q.state !== "Z"));
}

/** Whether the process `pid` shows a message window: a viewable top-level dialog of its own. */
export function showsMessageWindow(pid) {
  const tree = spawnSync("xwininfo", ["-root", "-children"], { encoding: "utf8" }).stdout ?? "";
  for (const id of tree.match(/0x[0-9a-f]+/g) ?? []) {
    const props =
      spawnSync("xprop", ["-id", id, "_NET_WM_PID", "_NET_WM_WINDOW_TYPE"], { encoding: "utf8" }).stdout ?? "";
    if (!props.includes(`_NET_WM_PID(CARDINAL) = ${pid}\n`)) continue;
    if (!props.includes("_NET_WM_WINDOW_TYPE_DIALOG")) continue;
    const info = spawnSync("xwininfo", ["-id", id], { encoding: "utf8" }).stdout ?? "";
    if (/Map State: IsViewable/.test(info)) return true;
  }
  return false;
}

// The running processes of `proc`'s group, and of `also` (found below it before).
function groupLeft(proc, also = new Set()) {
  return processTable().filter((p) => p.state !== "Z" && (p.pgid === proc.pid || also.has(p.pid)));
}

function signal(targets, name) {
  for (const target of targets) {
    try {
      process.kill(target, name);
    } catch {
      /* already gone */
    }
  }
}

/** Whether `condition()` holds within `ms`, asked every 50 ms. */
async function holdsWithin(condition, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (condition()) return true;
    if (Date.now() >= deadline) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Signals `targets` (pids; a negative one names a process group) until `left()` is empty,
 * whatever state they are in: SIGTERM (with SIGCONT, for a stopped one), then SIGKILL for what
 * is still there after `graceMs`. Answers what is left even so.
 */
async function terminate(targets, left, graceMs) {
  if (left().length === 0) return [];
  signal(targets, "SIGTERM");
  signal(targets, "SIGCONT");
  if (!(await holdsWithin(() => left().length === 0, graceMs))) {
    signal(targets, "SIGKILL");
    await holdsWithin(() => left().length === 0, 5000);
  }
  return left();
}

/** Ends `proc`'s process group and every process below it, as terminate does. */
export async function endProcess(proc, graceMs = 5000) {
  // Those below it are looked up first: one whose parent ends is no longer below it.
  const pids = new Set([proc.pid, ...descendants(proc.pid).map((p) => p.pid)]);
  const left = await terminate([-proc.pid, ...pids], () => groupLeft(proc, pids), graceMs);
  if (left.length === 0) groups.delete(proc);
  assert.deepEqual(left, [], "processes that even SIGKILL did not end");
}

// At the very end: whatever is still running is killed at once.
function killEverything() {
  for (const proc of groups) signal([-proc.pid, ...descendants(proc.pid).map((p) => p.pid)], "SIGKILL");
}
process.on("exit", killEverything);
// The runner ends a file that overran its time with SIGTERM: its processes go with it.
for (const [signal, number] of [
  ["SIGHUP", 1],
  ["SIGINT", 2],
  ["SIGTERM", 15],
]) {
  process.once(signal, () => {
    killEverything();
    process.exit(128 + number);
  });
}
// Under the test runner, a hook once the file's tests are done ends what the file left running
// (before or after the file's own hooks, which find it ended): apps in order first, then any
// other group.
if (process.env.NODE_TEST_CONTEXT) {
  after(async () => {
    for (const app of [...apps]) await app.stop();
    await Promise.all([...groups].map((proc) => endProcess(proc)));
  });
}

/** How long the end of a WebDriver session is waited for: a driver whose app no longer answers
 * may never answer it. */
const QUIT_MS = 10000;

/** Ends `driver`'s session, or gives up on it after QUIT_MS. */
async function quitDriver(driver) {
  let timer;
  await Promise.race([
    driver?.quit().catch(() => {}),
    new Promise((r) => {
      timer = setTimeout(r, QUIT_MS);
    }),
  ]);
  clearTimeout(timer);
}

/** A fresh home folder whose PATH gets a stand-in for the desktop's link opener. */
export function makeHome(prefix = "vardel-e2e-") {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const bin = join(home, "bin");
  const opened = join(home, "opened.txt");
  mkdirSync(bin);
  // It records its arguments and opens nothing.
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { home, bin, opened };
}

/** A port the kernel hands out on 127.0.0.1. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

/**
 * A WebKitWebDriver on 127.0.0.1 whose apps run with `home.home` as their home folder;
 * `env` adds variables (VARDEL_SERVER, for one). Unless `env` names a voice-model repository,
 * the app's automatic voice-model download goes to a loopback port nobody listens on. `log`,
 * when given, hears each line the driver and its apps write, on their standard output (where
 * the app's debug lines go) or error; the lines still reach this process's own.
 */
export async function startDriver(home, env = {}, { log } = {}) {
  const voice = env.VARDEL_VOICE_MODELS ?? `http://127.0.0.1:${await freePort()}`;
  const port = await freePort();
  const proc = startProcess("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: {
      ...process.env,
      HOME: home.home,
      XDG_DATA_HOME: join(home.home, ".local/share"),
      PATH: `${home.bin}:${process.env.PATH}`,
      ...env,
      VARDEL_VOICE_MODELS: voice,
    },
    stdio: log ? ["ignore", "pipe", "pipe"] : ["ignore", "inherit", "inherit"],
  });
  if (log) {
    for (const [from, to] of [
      [proc.stdout, process.stdout],
      [proc.stderr, process.stderr],
    ]) {
      from.pipe(to);
      createInterface({ input: from }).on("line", log);
    }
  }
  const url = `http://127.0.0.1:${port}`;
  // Ends the driver and every app it started.
  const stop = () => endProcess(proc);
  // The driver answers /status once it listens; it prints nothing to wait on.
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    try {
      if ((await fetch(`${url}/status`)).ok) return { url, proc, stop };
    } catch {
      /* not listening yet */
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  await stop();
  throw new Error("WebKitWebDriver did not start");
}

/**
 * Ends the apps `driverProc` started that still run a while after their session ended (an app
 * ends by itself then, writing its last data, unless its page no longer answers), as terminate
 * does.
 */
async function endApps(driverProc) {
  const pids = new Set(descendants(driverProc.pid).map((p) => p.pid));
  await holdsWithin(() => running(pids).length === 0, 10000);
  const left = await terminate([...pids], () => running(pids), 5000);
  assert.deepEqual(left, [], "processes that even SIGKILL did not end");
}

/**
 * The app started in `home` against a stand-in server of its own: {home, server, driverUrl,
 * driver, processes(), relaunch(whileClosed), stop()}. `env` adds to the app's environment; `binary` is
 * the executable; `log` hears the app's output, line by line. `processes` lists the running
 * driver and the processes below it: the app's and its engine's. `reattach` drives the running
 * app again once its page's process ended, in a new session (the new driver is also
 * `app.driver`). `relaunch` ends the app, runs `whileClosed` if given, and starts it again (the
 * new driver is also `app.driver`). `stop` ends the app, the driver and the server, whatever
 * state they are in, and removes the home; it does so once, however often it is called. The app
 * may still be writing its last files as it ends, hence the retries.
 */
export async function startApp(home, { env = {}, binary = APP, log } = {}) {
  const server = await startServer(join(home.home, "server"));
  let d;
  let driver;
  try {
    d = await startDriver(home, { VARDEL_SERVER: server.url, ...env }, { log });
    driver = await launch(d.url, binary);
  } catch (err) {
    await d?.stop();
    await server.stop();
    throw err;
  }
  let stopped = false;
  const app = {
    home,
    server,
    driverUrl: d.url,
    driver,
    processes: () => [...stillRunning([{ pid: d.proc.pid, comm: "WebKitWebDriver" }]), ...descendants(d.proc.pid)],
    async reattach() {
      app.driver = await reattach(app.driver, d.proc);
      return app.driver;
    },
    async relaunch(whileClosed) {
      await quitDriver(app.driver);
      await endApps(d.proc);
      await whileClosed?.();
      app.driver = await launch(d.url, binary);
      return app.driver;
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      apps.delete(app);
      await quitDriver(app.driver);
      await d.stop();
      await server.stop();
      rmSync(home.home, { recursive: true, force: true, maxRetries: 10 });
    },
  };
  apps.add(app);
  return app;
}

/**
 * A new session on the app that `driverProc` started and that still runs: WebKitWebDriver ends
 * the session `driver` once the page's process has ended, while the app goes on with a new page.
 * The new session reaches the app at its inspector's address, which the driver gave it at start.
 * Answers once the page's bridge is there.
 */
async function reattach(driver, driverProc) {
  await driver.wait(
    async () => {
      try {
        await driver.getWindowHandle();
        return false;
      } catch (err) {
        return err.name === "NoSuchSessionError";
      }
    },
    20000,
    "the driver kept the session of a page that has gone",
  );
  const app = descendants(driverProc.pid).find((p) => p.ppid === driverProc.pid);
  assert.ok(app, "the app no longer runs");
  const inspector = readFileSync(`/proc/${app.pid}/environ`, "utf8")
    .split("\0")
    .find((v) => v.startsWith("WEBKIT_INSPECTOR_SERVER="));
  assert.ok(inspector, "the app has no inspector address");
  const caps = new webdriver.Capabilities();
  caps.set("webkitgtk:browserOptions", { targetAddress: inspector.split("=")[1] });
  return session(driver.getExecutor(), caps);
}

/** A WebDriver session of `caps`, answered once the page's bridge is there. */
async function session(executor, caps) {
  const driver = webdriver.WebDriver.createSession(executor, caps);
  await driver.manage().setTimeouts({ script: 60000 });
  await driver.wait(async () => driver.executeScript("return !!window.__VARDEL__"), 20000);
  return driver;
}

/** Starts the executable through the driver and answers once the page's bridge is there. */
export async function launch(driverUrl, binary = APP) {
  const caps = new webdriver.Capabilities();
  caps.set("webkitgtk:browserOptions", { binary, args: ["--automation"] });
  return session(new http.Executor(new http.HttpClient(driverUrl)), caps);
}

/**
 * Runs `body` (source of an async function of no arguments) in the page and answers
 * {value} with its result, or {error} when it threw.
 */
export function inPage(driver, body) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${body} })().then((v) => done({ value: v }), (e) => done({ error: String(e) }));`,
  );
}

/** Runs a command through the page's bridge and answers its result; a failure fails the test. */
export async function invoke(driver, command, args = {}) {
  const r = await inPage(
    driver,
    `return await window.__VARDEL__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});`,
  );
  assert.equal(r.error, undefined, `${command}: ${r.error}`);
  return r.value;
}

const stale = (err) => err?.name === "StaleElementReferenceError";

/** The first element `locator` finds, waited for; a node the page removes while it is found is looked for again. */
export function find(driver, locator) {
  return driver.wait(
    async () => {
      try {
        return (await driver.findElements(locator))[0] ?? null;
      } catch (err) {
        if (stale(err)) return null;
        throw err;
      }
    },
    15000,
    `waiting for ${locator}`,
  );
}

/** Clicks what `locator` finds, finding it again when the page redrew it meanwhile. */
export async function clickFound(driver, locator) {
  for (let tries = 0; ; tries++) {
    try {
      return await (await find(driver, locator)).click();
    } catch (err) {
      if (!stale(err) || tries === 5) throw err;
    }
  }
}

/** Loads the page again (it reads the account and the lists at start) and waits for its bridge. */
export async function reloadPage(driver) {
  await driver.navigate().refresh();
  await driver.wait(async () => driver.executeScript("return !!window.__VARDEL__"), 20000);
}

/**
 * Signs a new account up through the page's commands, with the code the stand-in server hands
 * out, and reloads the page so that it starts signed in.
 */
export async function signUp(driver, email) {
  const r = await inPage(
    driver,
    `const v = window.__VARDEL__;
     const code = await v.invoke("account_signup", { email: ${JSON.stringify(email)}, password: "segredo-123", terms: "1" });
     await v.invoke("account_verify", { email: ${JSON.stringify(email)}, code: code.dev_code, password: null });`,
  );
  assert.equal(r.error, undefined, r.error);
  await reloadPage(driver);
}

/**
 * The stand-in Vardel server on a free loopback port, with its development codes on:
 * {url, stop, get(path), post(path, body)}.
 */
export async function startServer(dataDir) {
  assert.ok(SERVER, "VARDEL_E2E_SERVER must be set");
  mkdirSync(dataDir, { recursive: true });
  const proc = startProcess(SERVER, ["--port", "0", "--data", dataDir, "--dev-codes"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const port = await listeningPort(proc, "stand-in server").catch(async (err) => {
    await endProcess(proc);
    throw err;
  });
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    stop: () => endProcess(proc),
    get: async (path) => (await fetch(url + path)).json(),
    post: async (path, body) => {
      const res = await fetch(url + path, { method: "POST", body: body === undefined ? "" : JSON.stringify(body) });
      assert.ok(res.ok, `${path}: ${await res.text()}`);
    },
  };
}

/** Answers the port a stand-in program prints on its first line, "listening 127.0.0.1:PORT". */
function listeningPort(proc, name) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: proc.stdout });
    lines.once("line", (line) => {
      const m = /^listening 127\.0\.0\.1:(\d+)$/.exec(line);
      m ? resolve(Number(m[1])) : reject(new Error(`unexpected ${name} line: ${line}`));
    });
    proc.once("exit", (code) => reject(new Error(`the ${name} ended (${code})`)));
  });
}

/** The stand-in voice-model repository on a free loopback port: {url, stop}. */
export async function startVoiceModels() {
  assert.ok(VOICE_MODELS, "VARDEL_E2E_VOICE_MODELS must be set");
  const proc = startProcess(VOICE_MODELS, ["--port", "0"], { stdio: ["ignore", "pipe", "ignore"] });
  const port = await listeningPort(proc, "voice-model repository").catch(async (err) => {
    await endProcess(proc);
    throw err;
  });
  return { url: `http://127.0.0.1:${port}`, stop: () => endProcess(proc) };
}

/**
 * A private PulseAudio server with a null sink whose monitor is the default source, so what is
 * played into the sink is what a microphone hears: {env, dir, play(wavFile), stop()}, where
 * `env` leads the app's audio library to it, or {skip: reason} when the audio tools are missing
 * or no server starts here. The server is a child of this process: it says when it is ready on
 * its log, and its exit is awaited before its folder goes.
 */
export async function startMicrophone() {
  for (const tool of ["pulseaudio", "pactl", "paplay"]) {
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) return { skip: `${tool} is not installed` };
  }
  const dir = mkdtempSync(join(tmpdir(), "vardel-pulse-"));
  const { PULSE_SERVER: _, ...rest } = process.env;
  const serverEnv = { ...rest, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: join(dir, "pulse") };
  const env = {
    XDG_RUNTIME_DIR: dir,
    PULSE_RUNTIME_PATH: join(dir, "pulse"),
    PULSE_SERVER: `unix:${join(dir, "pulse", "native")}`,
    PULSE_COOKIE: join(dir, ".config", "pulse", "cookie"),
  };
  const server = startProcess(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--log-target=stderr",
      "--log-level=info",
      "-L",
      "module-native-protocol-unix",
      "-L",
      "module-null-sink sink_name=vardel_mic rate=16000 channels=1",
    ],
    { env: serverEnv, stdio: ["ignore", "ignore", "pipe"] },
  );
  const ended = new Promise((resolve) => server.once("close", resolve));
  let log = "";
  const ready = await new Promise((resolve) => {
    server.stderr.setEncoding("utf8");
    server.stderr.on("data", (chunk) => {
      // The newest lines are kept for a report; the server's later lines are read and dropped.
      log = (log + chunk).slice(-20000);
      if (log.includes("Daemon startup complete.")) resolve(true);
    });
    server.once("error", () => resolve(false));
    ended.then(() => resolve(false));
  });
  const stop = async () => {
    // The server still writes into its folder as it ends: the folder goes once it has ended.
    await endProcess(server);
    await ended;
    rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
  };
  if (!ready) {
    await stop();
    const errors = log
      .split("\n")
      .filter((l) => l.startsWith("E:"))
      .join("\n");
    return { skip: `no audio server starts here: ${errors || log.trim().split("\n").at(-1)}` };
  }
  for (const args of [
    ["set-default-sink", "vardel_mic"],
    ["set-default-source", "vardel_mic.monitor"],
  ]) {
    const r = spawnSync("pactl", args, { env: { ...serverEnv, ...env }, encoding: "utf8" });
    if (r.status !== 0) {
      await stop();
      return { skip: `the audio server refuses pactl ${args[0]}: ${r.stderr.trim()}` };
    }
  }
  /** Plays a sound file into the microphone; answers once it has all been played. */
  const play = (file) =>
    new Promise((resolve, reject) => {
      const p = spawn("paplay", [file], { env: { ...serverEnv, ...env }, stdio: ["ignore", "ignore", "inherit"] });
      p.once("error", reject);
      p.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`paplay ended with ${code}`))));
    });
  return { env, dir, play, stop };
}

/** The two window sizes every screen is looked at: the default and the smallest. */
export const SIZES = [
  [1320, 860],
  [1000, 600],
];

/**
 * Saves the page as `name` at both sizes, running `check(where)` at each before the picture,
 * then returns to the first size.
 */
export async function shotsAtSizes(driver, name, check = async () => {}) {
  for (const [w, h] of SIZES) {
    await resizePage(driver, w, h);
    // In the small window the drawer gives way to a session: the picture shows where it ends up.
    await drawerAtRest(driver);
    await check(`${name} at ${w}×${h}`);
    await screenshot(driver, `${name}-${w}x${h}`);
  }
  await resizePage(driver, ...SIZES[0]);
  // A drawer that gave way slides open again: what a test clicks next is where it ends up only
  // once the drawer is at its full width.
  await drawerAtRest(driver);
}

/** Waits until the drawer's slide after a resize is over (the page measures its room after the
 * resize, two frames, and then the drawer's transition runs). */
export async function drawerAtRest(driver) {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));
  `);
  await driver.wait(
    () =>
      driver.executeScript(`
        const drawer = document.querySelector(".drawer");
        if (!drawer) return true;
        if (drawer.getAnimations().some((a) => a.playState === "running")) return false;
        return !drawer.classList.contains("open") || drawer.getBoundingClientRect().width === 284;
      `),
    5000,
    "the drawer at rest",
  );
}

/**
 * Presses Tab `presses` times, then Shift+Tab as often, and answers where the focus went
 * outside the element `css` finds (each place by its label or text, in order): none while a
 * modal dialog holds the keyboard.
 */
export async function focusOutside(driver, css, presses = 12) {
  const outside = [];
  for (const shift of [false, true]) {
    for (let i = 0; i < presses; i++) {
      const keys = driver.actions();
      await (shift ? keys.keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT) : keys.sendKeys(Key.TAB)).perform();
      const place = await driver.executeScript(
        `const el = document.activeElement;
         if (document.querySelector(arguments[0])?.contains(el)) return null;
         return el ? el.getAttribute("aria-label") ?? el.getAttribute("title") ?? (el.textContent.trim() || el.tagName) : "nothing";`,
        css,
      );
      if (place !== null) outside.push(`${shift ? "Shift+Tab" : "Tab"} ${i + 1}: ${place}`);
    }
  }
  return outside;
}

/** Resizes the window's page area to width×height CSS pixels. */
export async function resizePage(driver, width, height) {
  for (let i = 0; i < 3; i++) {
    const [iw, ih] = await driver.executeScript("return [innerWidth, innerHeight]");
    if (iw === width && ih === height) return;
    const rect = await driver.manage().window().getRect();
    await driver
      .manage()
      .window()
      .setRect({ width: rect.width + width - iw, height: rect.height + height - ih });
    await driver
      .wait(async () => {
        const [w, h] = await driver.executeScript("return [innerWidth, innerHeight]");
        return w === width && h === height;
      }, 3000)
      .catch(() => {});
  }
}

/** Saves the page as `<SHOTS>/<name>.png`, once its fonts and images have loaded. */
export async function screenshot(driver, name) {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const images = [...document.images].filter((i) => !i.complete)
      .map((i) => new Promise((r) => { i.onload = i.onerror = r; }));
    Promise.all([document.fonts.ready, ...images]).then(() => requestAnimationFrame(() => done()));`);
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), await driver.takeScreenshot(), "base64");
}

// The whole X screen, read from the framebuffer file that Xvfb keeps with `-fbdir` (an XWD
// image): {width, height, pixel(x, y) -> [r, g, b], png()}. Null when there is none.
export function readScreen(fbFile = process.env.VARDEL_E2E_FB) {
  if (!fbFile || !existsSync(fbFile)) return null;
  const b = readFileSync(fbFile);
  const u32 = (i) => b.readUInt32BE(i * 4);
  const [headerSize, , , , width, height] = [0, 1, 2, 3, 4, 5].map(u32);
  const byteOrder = u32(7); // 0: least significant byte first
  const bitsPerPixel = u32(11);
  const bytesPerLine = u32(12);
  const ncolors = u32(19);
  assert.equal(bitsPerPixel, 32, "the screen must have 32 bits per pixel");
  const data = headerSize + ncolors * 12;
  const pixel = (x, y) => {
    const v =
      byteOrder === 0
        ? b.readUInt32LE(data + y * bytesPerLine + x * 4)
        : b.readUInt32BE(data + y * bytesPerLine + x * 4);
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  };
  const png = () => {
    const raw = Buffer.alloc((width * 3 + 1) * height);
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) {
        const [r, g, bl] = pixel(x, y);
        raw.set([r, g, bl], y * (width * 3 + 1) + 1 + x * 3);
      }
    const chunk = (type, body) => {
      const len = Buffer.alloc(4);
      len.writeUInt32BE(body.length);
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), body])));
      return Buffer.concat([len, Buffer.from(type), body, crc]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
    return Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", ihdr),
      chunk("IDAT", deflateSync(raw)),
      chunk("IEND", Buffer.alloc(0)),
    ]);
  };
  return { width, height, pixel, png };
}

function crc32(buf) {
  let c = ~0;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return ~c >>> 0;
}

/**
 * The longest time the page does not answer, ms, while `work` runs: the longest gap of a
 * heartbeat that runs in the page every few milliseconds. A pause at the very end of the work
 * counts too: the heartbeat goes on `settleMs` after it, by the page's own timer.
 */
export async function longestPause(driver, work, { settleMs = 100 } = {}) {
  await driver.executeScript(`
    window.__beat = { max: 0, last: performance.now(), on: true };
    const c = new MessageChannel();
    c.port1.onmessage = () => {
      const b = window.__beat, now = performance.now();
      b.max = Math.max(b.max, now - b.last);
      b.last = now;
      if (b.on) setTimeout(() => c.port2.postMessage(0), 2);
    };
    c.port2.postMessage(0);`);
  await work();
  await driver.executeAsyncScript(`setTimeout(arguments[arguments.length - 1], ${settleMs})`);
  return driver.executeScript("window.__beat.on = false; return window.__beat.max");
}
