// What the window costs while nobody touches it, beside its floors: the processor time per
// second of all the window's processes (the program, its web and network processes), in
// percent of one core. The app on its home screen with the mascot moving (15 frames a
// second), then with reduced motion (the mascot still), covered by another window and
// minimised; the floors are a bare WebKitGTK window (bench/bare_window.c) with a still page,
// and the same window redrawing a 128-pixel canvas 15 times a second, the least any
// animation at the mascot's rate and size costs in this engine here: composing the whole
// window for each change, as the engine does by default, and composing only the damaged part,
// as the app does where no GPU draws (Xvfb has none, so the last is the app's floor here).
// Run by window.sh.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import webdriver from "../tests/e2e/node_modules/selenium-webdriver/index.js";
import http from "../tests/e2e/node_modules/selenium-webdriver/http/index.js";
import { makeHome, signUp, startDriver, startServer } from "../tests/e2e/harness.mjs";
import { descendants, spread } from "./window.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 3);
/** How long a window is left alone before it is measured: the app's delayed loads are over. */
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 6000);
/** How long each measure lasts. */
const SPAN_MS = Number(process.env.SPAN_MS ?? 10000);
const FLOOR = process.env.VARDEL_BARE_WINDOW;
const APP = process.env.VARDEL_APP;
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The processor time so far of the processes below the driver, in clock ticks, by name. */
function ticks(driverPid) {
  const out = {};
  for (const { pid, name } of descendants(driverPid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      // utime and stime, the 14th and 15th fields of the line.
      out[name] = (out[name] ?? 0) + Number(fields[11]) + Number(fields[12]);
    } catch {
      /* ended meanwhile */
    }
  }
  return out;
}

/** {total, groups}: percent of one core over the next SPAN_MS, in all and by process name. */
async function cpu(driverPid) {
  const before = ticks(driverPid);
  const start = performance.now();
  await sleep(SPAN_MS);
  const after = ticks(driverPid);
  const seconds = (performance.now() - start) / 1000;
  const groups = {};
  for (const [name, t] of Object.entries(after)) groups[name] = (100 * (t - (before[name] ?? 0))) / TICKS / seconds;
  return { groups, total: Object.values(groups).reduce((a, b) => a + b, 0) };
}

/** Starts `binary` through the driver with `args` besides the automation flag. */
async function open(driverUrl, binary, args = []) {
  const caps = new webdriver.Capabilities();
  caps.set("webkitgtk:browserOptions", { binary, args: ["--automation", ...args] });
  const driver = await webdriver.WebDriver.createSession(new http.Executor(new http.HttpClient(driverUrl)), caps);
  await driver.manage().setTimeouts({ script: 30000 });
  return driver;
}

async function close(driver, driverPid) {
  await driver.quit().catch(() => {});
  // The window's processes end with it; the next start begins from none.
  for (let i = 0; i < 100 && descendants(driverPid).length; i++) await sleep(50);
}

const marked = (driver, name) =>
  driver.wait(
    () => driver.executeScript(`return performance.getEntriesByName(${JSON.stringify(name)}).length > 0`),
    30000,
    `no ${name}`,
  );

async function floor(driverUrl, driverPid, args) {
  const driver = await open(driverUrl, FLOOR, args);
  try {
    await marked(driver, "paint");
    await sleep(SETTLE_MS);
    return await cpu(driverPid);
  } finally {
    await close(driver, driverPid);
  }
}

/** The app's figures of one start: {rest, covered, minimised, still}. */
async function app(driverUrl, driverPid) {
  const driver = await open(driverUrl, APP);
  try {
    await marked(driver, "home");
    await sleep(SETTLE_MS);
    const rest = await cpu(driverPid);

    // Another window over the whole screen; the page hears of it from the shell.
    const cover = spawn("xmessage", ["-geometry", "1600x1000+0+0", "outra janela"], { stdio: "ignore" });
    let covered;
    try {
      await driver.wait(
        () => driver.executeScript("return window.__vardelWindowCovered === true"),
        10000,
        "never covered",
      );
      covered = await cpu(driverPid);
    } finally {
      cover.kill();
    }

    await driver.manage().window().minimize();
    await driver.wait(() => driver.executeScript("return document.hidden"), 10000, "never hidden");
    const minimised = await cpu(driverPid);

    await driver.manage().window().setRect({ width: 1320, height: 860 });
    await driver.wait(() => driver.executeScript("return !document.hidden"), 10000, "never shown again");
    // Reduced motion, as the reading settings store it, read when the page starts.
    await driver.executeScript(`localStorage.setItem("zq.read.motion", '"reduce"'); location.reload();`);
    await marked(driver, "home");
    await sleep(SETTLE_MS);
    const still = await cpu(driverPid);
    await driver.executeScript(`localStorage.removeItem("zq.read.motion");`);
    return { rest, covered, minimised, still };
  } finally {
    await close(driver, driverPid);
  }
}

const home = makeHome("vardel-bench-idle-");
const server = await startServer(join(home.home, "server"));
const { url, proc } = await startDriver(home, { VARDEL_SERVER: server.url });
try {
  // Signed up once, past the first start's question, so each later start shows the home screen.
  {
    const driver = await open(url, APP);
    await driver.wait(async () => driver.executeScript("return !!window.__VARDEL__"), 20000);
    await signUp(driver, "bench@example.org");
    const skip = await driver.wait(
      async () => (await driver.findElements(webdriver.By.css(".onboarding-skip")))[0],
      20000,
      "no onboarding",
    );
    await skip.click();
    await driver.wait(async () => (await driver.findElements(webdriver.By.id("goal-input"))).length > 0, 20000);
    await close(driver, proc.pid);
  }
  const runs = { app: [], still: [], animated: [], damage: [] };
  for (let r = 0; r < ROUNDS; r++) {
    runs.app.push(await app(url, proc.pid));
    runs.still.push(await floor(url, proc.pid, []));
    runs.animated.push(await floor(url, proc.pid, ["--canvas"]));
    runs.damage.push(await floor(url, proc.pid, ["--canvas", "--damage"]));
  }
  const med = (list) => spread(list.map((x) => x.total)).median;
  const groups = (list) => {
    const names = [...new Set(list.flatMap((x) => Object.keys(x.groups)))];
    return names.map((n) => `${n} ${spread(list.map((x) => x.groups[n] ?? 0)).median.toFixed(1)}`).join(", ");
  };
  const line = (label, list) =>
    console.log(`  ${label.padEnd(52)} ${med(list).toFixed(1).padStart(5)}  (${groups(list)})`);
  const apps = (key) => runs.app.map((x) => x[key]);
  console.log(
    `processor time of all the window's processes at rest, % of one core (median of ${ROUNDS} runs of ${SPAN_MS / 1000} s each):`,
  );
  line("app, home screen, the mascot moving", apps("rest"));
  line("app, home screen, reduced motion (the mascot still)", apps("still"));
  line("app, covered by another window", apps("covered"));
  line("app, minimised", apps("minimised"));
  line("floor: bare window, a still page", runs.still);
  line("floor: bare window, a 128-px canvas redrawn 15 times a second", runs.animated);
  line("floor: the same, composing only the damaged part", runs.damage);
  const [a, f] = [med(apps("rest")), med(runs.damage)];
  console.log(`  the app at rest beyond the floor composed as it composes: ${(a - f).toFixed(1)} points of a core`);
} finally {
  proc.kill();
  server.stop();
}
