// Start-up and idle memory of the real window beside its floor: a bare WebKitGTK window with
// one page of a custom scheme (bench/bare_window.c), started in turn by the same WebDriver.
// Per start: the end of the page's first frame and of its home screen's first frame (the app signed in, as a
// learner starts it), from the request that starts the window; then, after a quiet time,
// the proportional memory (PSS) of all the window's processes. The app's page also lists what
// it loaded before its home screen drew and what came later. Run by window.sh.
import webdriver from "../tests/e2e/node_modules/selenium-webdriver/index.js";
import http from "../tests/e2e/node_modules/selenium-webdriver/http/index.js";
import { makeHome, signUp, startDriver, startServer } from "../tests/e2e/harness.mjs";
import { join } from "node:path";
import { descendants, memory, ms, ratio, spread } from "./window.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
/** How long a window stays open before its memory is read: the app's delayed loads are done. */
const QUIET_MS = Number(process.env.QUIET_MS ?? 12000);
const FLOOR = process.env.VARDEL_BARE_WINDOW;
const APP = process.env.VARDEL_APP;

/** Starts `binary` through the driver; {driver, start}: the request's time (epoch ms). */
async function open(driverUrl, binary) {
  const caps = new webdriver.Capabilities();
  caps.set("webkitgtk:browserOptions", { binary, args: ["--automation"] });
  const start = Date.now();
  const driver = await webdriver.WebDriver.createSession(new http.Executor(new http.HttpClient(driverUrl)), caps);
  return { driver, start };
}

// Page source: the page's times as epoch ms, once it has painted (and, for the app, once its
// home screen has drawn).
const TIMES = (home) => `
  const first = performance.getEntriesByName("paint")[0];
  const mark = performance.getEntriesByName("home")[0];
  if (!first || ${home} && !mark) return null;
  const at = (t) => performance.timeOrigin + t;
  const nav = performance.getEntriesByType("navigation")[0];
  return {
    origin: performance.timeOrigin,
    loaded: nav ? at(nav.domContentLoadedEventEnd) : NaN,
    paint: at(first.startTime),
    home: mark ? at(mark.startTime) : NaN,
    // When the app's start-up loads ended (see ui/src/shell/startup.ts).
    steps: Object.fromEntries(["settings", "account", "lists", "docs"].map((n) => [n, at(performance.getEntriesByName(n)[0]?.startTime ?? NaN)])),
    loads: ${LOADS},
  };`;

// Page source: the scripts, style sheets and fonts the page holds (its own scheme's requests
// are not in the resource timings).
const LOADS = `[
    ...[...document.querySelectorAll("script[src], link[rel=stylesheet]")].map((e) => (e.src || e.href).replace(/^.*\\//, "")),
    ...[...document.fonts].filter((f) => f.status === "loaded").map((f) => \`font \${f.family.replace(/"/g, "")} \${f.weight}\`),
  ]`;

async function measure(driverUrl, driverPid, binary, home) {
  const { driver, start } = await open(driverUrl, binary);
  try {
    let t = null;
    await driver.wait(async () => (t = await driver.executeScript(TIMES(home))) !== null, 30000, "no paint");
    // Before the app's delayed loads (the typesetter after 1.5 s, the voice models after 4 s).
    const drawn = memory(driverPid);
    await new Promise((r) => setTimeout(r, QUIET_MS));
    const mem = memory(driverPid);
    const later = await driver.executeScript(`return ${LOADS}`);
    return {
      origin: t.origin - start,
      loaded: t.loaded - start,
      paint: t.paint - start,
      home: t.home - start,
      steps: Object.fromEntries(Object.entries(t.steps).map(([n, at]) => [n, at - start])),
      before: t.loads,
      later: later.filter((x) => !t.loads.includes(x)),
      mem,
      drawn,
    };
  } finally {
    await driver.quit().catch(() => {});
    // The window's processes end with it; the next start begins from none.
    for (let i = 0; i < 100 && descendants(driverPid).length; i++) await new Promise((r) => setTimeout(r, 50));
  }
}

const home = makeHome("vardel-bench-start-");
const server = await startServer(join(home.home, "server"));
const { url, proc } = await startDriver(home, { VARDEL_SERVER: server.url });
try {
  // Signed up once, so each later start shows the home screen.
  {
    const { driver } = await open(url, APP);
    await driver.wait(async () => driver.executeScript("return !!window.__VARDEL__"), 20000);
    await signUp(driver, "bench@example.org");
    await driver.quit();
  }
  const app = [];
  const floor = [];
  // Unmeasured: the first start of each reads its files from the disk.
  await measure(url, proc.pid, FLOOR, false);
  await measure(url, proc.pid, APP, true);
  for (let r = 0; r < ROUNDS; r++) {
    floor.push(await measure(url, proc.pid, FLOOR, false));
    app.push(await measure(url, proc.pid, APP, true));
  }
  const med = (list, f) => spread(list.map(f)).median;
  const floorPaint = med(floor, (x) => x.paint);
  const floorMem = med(floor, (x) => x.mem.total);
  const [appPaint, appHome, appMem] = [(x) => x.paint, (x) => x.home, (x) => x.mem.total].map((f) => med(app, f));
  console.log(`start-up from the request that starts the window (median of ${ROUNDS} starts each):`);
  console.log(
    `  app:   page begins ${ms(med(app, (x) => x.origin))}, its document read ${ms(med(app, (x) => x.loaded))}, first paint ${ms(appPaint)}, home screen drawn ${ms(appHome)}`,
  );
  console.log(
    `  floor: page begins ${ms(med(floor, (x) => x.origin))}, its document read ${ms(med(floor, (x) => x.loaded))}, first paint ${ms(floorPaint)}`,
  );
  console.log(
    `  ratio to the floor's first paint: first paint ${ratio(appPaint, floorPaint)}, home screen ${ratio(appHome, floorPaint)}`,
  );
  const steps = Object.keys(app[0].steps).map((n) => `${n} ${ms(med(app, (x) => x.steps[n]))}`);
  console.log(`  the app's loads ended at: ${steps.join(", ")}`);
  const groups = (list) => {
    const names = [...new Set(list.flatMap((x) => Object.keys(x.mem.groups)))];
    return names.map((n) => `${n} ${med(list, (x) => x.mem.groups[n] ?? 0).toFixed(1)}`).join(", ");
  };
  console.log(`memory after ${QUIET_MS / 1000} s idle, PSS of all the window's processes (MiB):`);
  console.log(`  app:   ${appMem.toFixed(1)} (${groups(app)})`);
  console.log(`  floor: ${floorMem.toFixed(1)} (${groups(floor)})`);
  console.log(`  ratio: ${ratio(appMem, floorMem)}`);
  const drawnMem = med(app, (x) => x.drawn.total);
  console.log(
    `  the app's when its home screen drew: ${drawnMem.toFixed(1)} (${groups(app.map((x) => ({ mem: x.drawn })))}); the floor's once painted: ${med(floor, (x) => x.drawn.total).toFixed(1)}`,
  );
  const last = app.at(-1);
  const list = (xs) => xs.join(", ") || "nothing";
  console.log(`  the app's page held when its home screen drew: ${list(last.before)}`);
  console.log(`  and ${QUIET_MS / 1000} s later also: ${list(last.later)}`);
} finally {
  proc.kill();
  server.stop();
}
