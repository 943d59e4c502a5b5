// The knowledge graph view in the real window with 2,000 ideas and 3,000 links: the page's
// work per display frame while the layout runs (one step and one drawing), and for the
// drawing alone once it rests (a wheel zoom per frame, with and without labels), beside two
// floors measured in the same run: the page with nothing to animate, and a blank canvas of
// the same size changed every frame.
// Run on demand: bash tests/e2e/run.sh ../../bench/graph_view_window.mjs
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { By, inPage, until } from "../tests/e2e/harness.mjs";
import { startSignedIn } from "../tests/e2e/study.mjs";

const NODES = 2000;
const LINKS = 3000;

let app;
let driver;

before(async () => {
  app = await startSignedIn("vardel-bench-graph-", "bench@example.org");
  driver = app.driver;
  const r = await inPage(
    driver,
    `const v = window.__VARDEL__;
     const s = await v.invoke("session_create", { title: "Muitas ideias", goal: "medir", mode: "teach", docId: null });
     // A fixed generator: each link rests a later idea on an earlier one.
     let seed = 2026;
     const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
     const nodes = Array.from({ length: ${NODES} }, (_, i) => ({ id: "idea-" + i, label: "Ideia " + i,
       statement: "Uma afirmação de número " + i + "." }));
     const seen = new Set();
     const edges = [];
     while (edges.length < ${LINKS}) {
       const dst = 1 + Math.floor(rnd() * ${NODES - 1});
       const src = Math.floor(rnd() * dst);
       if (seen.has(src + ":" + dst)) continue;
       seen.add(src + ":" + dst);
       edges.push({ src: "idea-" + src, dst: "idea-" + dst });
     }
     await v.invoke("graph_upsert", { sessionId: s.id, nodes, edges });`,
  );
  assert.equal(r.error, undefined);
  await driver.navigate().refresh();
  await driver.wait(until.elementLocated(By.css(".app")), 20000);
});

after(() => app?.stop());

// Records, for each display frame until \`stop()\` is true or \`frames\` have passed, the time
// the frame's earlier callbacks took: from the frame's start to this callback, which runs
// after the view's own (it is asked for later). Answers {work, interval} lists in ms.
const RECORDER = `
  window.__frames = (stop, frames, each) => new Promise((resolve) => {
    const work = [];
    const stamps = [];
    const tick = (start) => {
      work.push(performance.now() - start);
      stamps.push(start);
      if (stop() || work.length >= frames) {
        resolve({ work, interval: stamps.slice(1).map((t, i) => t - stamps[i]) });
        return;
      }
      each?.();
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });`;

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mean = list.reduce((s, v) => s + v, 0) / list.length;
  return `mean ${mean.toFixed(2)} ms, p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms (${list.length} frames)`;
};

it(`graph view with ${NODES} ideas and ${LINKS} links`, async () => {
  await driver.executeScript(RECORDER);
  // The floor: the same page, nothing animating.
  const floor = (await inPage(driver, `return await window.__frames(() => false, 120);`)).value;

  await driver.findElement(By.css('.rail [aria-label="Grafo de conhecimento"]')).click();
  await driver.wait(
    async () =>
      (await driver.executeScript(`return document.querySelector(".graph-canvas")?.dataset.moving`)) === "true",
    30000,
  );
  const layout = (
    await inPage(
      driver,
      `const c = document.querySelector(".graph-canvas");
      return await window.__frames(() => c.dataset.moving === "false", 2000);`,
    )
  ).value;

  // Drawing alone: one wheel zoom per frame at rest, alternating in and out, labels kept.
  const drawing = (
    await inPage(
      driver,
      `const c = document.querySelector(".graph-canvas");
      const r = c.getBoundingClientRect();
      let n = 0;
      return await window.__frames(() => false, 120, () => c.dispatchEvent(new WheelEvent("wheel",
        { deltaY: n++ % 2 ? 40 : -40, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, cancelable: true })));`,
    )
  ).value;

  // Drawing without labels: zoomed out below the labels' threshold, alternating around 0.45.
  const unlabelled = (
    await inPage(
      driver,
      `const c = document.querySelector(".graph-canvas");
      const r = c.getBoundingClientRect();
      const wheel = (deltaY) => c.dispatchEvent(new WheelEvent("wheel",
        { deltaY, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, cancelable: true }));
      wheel(Math.log(1 / 0.45) / 0.0015);
      let n = 0;
      return await window.__frames(() => false, 120, () => wheel(n++ % 2 ? 40 : -40));`,
    )
  ).value;

  // A canvas of the same size cleared every frame: what presenting a changed canvas costs here.
  const canvasFloor = (
    await inPage(
      driver,
      `const c = document.querySelector(".graph-canvas");
      const r = c.getBoundingClientRect();
      const blank = document.createElement("canvas");
      blank.width = c.width;
      blank.height = c.height;
      blank.style.cssText = "position:fixed;z-index:99;left:" + r.left + "px;top:" + r.top + "px;width:" + r.width + "px;height:" + r.height + "px";
      document.body.append(blank);
      const g = blank.getContext("2d");
      let n = 0;
      const out = await window.__frames(() => false, 120, () => { g.clearRect(0, 0, blank.width, blank.height); g.fillRect(n++ % 50, 0, 1, 1); });
      blank.remove();
      return out;`,
    )
  ).value;

  console.log(`graph view, ${NODES} ideas, ${LINKS} links, in the window (work per frame / frame interval):`);
  console.log(`  floor, nothing to draw:     ${stats(floor.work)} / ${stats(floor.interval)}`);
  console.log(`  floor, a blank canvas:     ${stats(canvasFloor.work)} / ${stats(canvasFloor.interval)}`);
  console.log(`  layout running (step+draw): ${stats(layout.work)} / ${stats(layout.interval)}`);
  console.log(`  drawing only, zooming:      ${stats(drawing.work)} / ${stats(drawing.interval)}`);
  console.log(`  drawing, no labels (0.45):  ${stats(unlabelled.work)} / ${stats(unlabelled.interval)}`);
});
