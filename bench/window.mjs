// What the benchmarks in the real window share: the app signed in against the stand-in server,
// page scripts, opening a session from the drawer, and a probe that measures each display frame.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { By, inPage, launch, makeHome, reloadPage, signUp, startDriver, startServer } from "../tests/e2e/harness.mjs";

/** The app's data folder (its database, its documents) under a home made by `makeHome`. */
export const dataDir = (home) => join(home.home, ".local/share/app.vardel.desktop");

/**
 * The app started by the driver and signed in against a fresh stand-in server:
 * {driver, driverPid, server, home, run(body), call(command, args), control(path, body), stop()}.
 * `prepare(home)`, when given, runs before the app starts, to store data it finds at start.
 */
export async function startApp(prefix, { prepare } = {}) {
  const home = makeHome(prefix);
  await prepare?.(home);
  const server = await startServer(join(home.home, "server"));
  const { url, proc } = await startDriver(home, { VARDEL_SERVER: server.url });
  const driver = await launch(url);
  const run = async (body) => {
    const r = await inPage(driver, body);
    if (r.error) throw new Error(r.error);
    return r.value;
  };
  const call = (command, args = {}) =>
    run(`return await window.__VARDEL__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});`);
  const control = async (path, body) => {
    const res = await fetch(server.url + path, {
      method: "POST",
      body: body === undefined ? "" : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path}: ${await res.text()}`);
  };
  const stop = async () => {
    await driver.quit().catch(() => {});
    proc.kill();
    server.stop();
  };
  try {
    await signUp(driver, "bench@example.org");
  } catch (err) {
    await stop();
    throw err;
  }
  return { driver, driverPid: proc.pid, server, home, run, call, control, stop };
}

/** The processes below `root` (its children, theirs, …), as {pid, name}. */
export function descendants(root) {
  const parent = new Map();
  const name = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      // The program's name from its command line: the kernel's own name is cut at 15 characters.
      const argv0 = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0];
      name.set(Number(entry), argv0 ? argv0.split("/").at(-1) : stat.slice(stat.indexOf("(") + 1, close));
      parent.set(Number(entry), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {
      /* ended meanwhile */
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const [child, p] of parent) if (p === pid) (out.push({ pid: child, name: name.get(child) }), walk(child));
  };
  walk(root);
  return out;
}

/** The proportional memory (PSS) of a process in MiB; 0 once it has ended. */
export function pss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

/** The PSS in MiB of the processes below the driver, by name, and their sum. */
export function memory(driverPid) {
  const groups = {};
  for (const { pid, name } of descendants(driverPid)) groups[name] = (groups[name] ?? 0) + pss(pid);
  return { groups, total: Object.values(groups).reduce((a, b) => a + b, 0) };
}

/** Loads the page again, so the drawer lists the sessions made through commands. */
export async function reload(driver) {
  await reloadPage(driver);
  await driver.wait(async () => (await driver.findElements(By.css(".drawer-item-main"))).length, 20000);
}

/** Page source: the drawer's button of the session titled `title`. */
export const drawerButton = (title) =>
  `[...document.querySelectorAll(".drawer-item-main")].find((b) => b.querySelector(".drawer-item-text")?.textContent === ${JSON.stringify(title)})`;

/** Page source: resolves at the end of the next frame, once its rendering work is done. */
export const AFTER_FRAME = `new Promise((r) => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); }))`;

/**
 * Installs `window.__probe` in the page. While it runs, each frame records `work`: the time
 * from the frame's first callback to the end of its rendering (scripts of the frame's
 * callbacks, style, layout and painting), `script`: the part spent in the other frame
 * callbacks (where the interface draws a streamed reply), `interval` since the last frame,
 * and `deltas`, the text deltas delivered to the page so far.
 */
export async function installProbe(driver) {
  await driver.executeScript(`
    if (window.__probe) return;
    const raf = window.requestAnimationFrame.bind(window);
    let script = 0, calls = [];
    window.requestAnimationFrame = (cb) => raf((t) => {
      const s = performance.now();
      try { cb(t); } finally { calls.push(performance.now() - s); script += performance.now() - s; }
    });
    let deltas = 0;
    const deliver = window.__vardelDeliver;
    window.__vardelDeliver = (channel, seq, kind, payload) => {
      // Kind 2 is a list of the events that waited one frame.
      for (const event of kind === 2 ? payload : [payload]) if (event && event.type === "delta") deltas++;
      deliver(channel, seq, kind, payload);
    };
    const channel = new MessageChannel();
    let running = false, frames = [], open = null, last = null;
    channel.port1.onmessage = () => {
      if (!open) return;
      open.work = performance.now() - open.start;
      open.script = script;
      open.calls = calls;
      frames.push(open);
      open = null;
    };
    const tick = (t) => {
      if (!running) return;
      script = 0;
      calls = [];
      open = { start: performance.now(), interval: last === null ? 0 : t - last, deltas };
      last = t;
      channel.port2.postMessage(0);
      raf(tick);
    };
    window.__probe = {
      start() { frames = []; last = null; running = true; raf(tick); },
      stop() { running = false; return frames; },
      count: () => frames.length,
      deltas: () => deltas,
    };`);
}

/** Ten formulas of a calculus lesson, display and inline. */
export const FORMULAS = [
  "$$\\lim_{h \\to 0} \\frac{f(x+h) - f(x)}{h}$$",
  "$f'(x) = n\\,x^{n-1}$",
  "$$\\int_0^1 x^2\\,dx = \\left[\\frac{x^3}{3}\\right]_0^1 = \\frac{1}{3}$$",
  "$\\frac{d}{dx}\\left(\\sin x\\right) = \\cos x$",
  "$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$",
  "$e^{i\\pi} + 1 = 0$",
  "$$\\frac{d}{dx}\\big(f(g(x))\\big) = f'(g(x))\\,g'(x)$$",
  "$\\sqrt{x^2 + y^2} \\le |x| + |y|$",
  "$$\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}^{-1} = \\frac{1}{ad - bc}\\begin{pmatrix} d & -b \\\\ -c & a \\end{pmatrix}$$",
  "$\\ln(ab) = \\ln a + \\ln b$",
];

/** {median, p99, max} of a list of numbers. */
export function spread(values) {
  const v = [...values].sort((a, b) => a - b);
  if (!v.length) return { median: NaN, p99: NaN, max: NaN, n: 0 };
  const at = (q) => v[Math.min(v.length - 1, Math.ceil(q * v.length) - 1)];
  return { median: at(0.5), p99: at(0.99), max: v.at(-1), n: v.length };
}

export const ms = (x) => `${x.toFixed(2)} ms`;
export const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(1)}×` : "–");
