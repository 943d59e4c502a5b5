// The knowledge graph's layout step with 2,000 ideas and 3,000 links, in milliseconds per
// tick over a whole layout (from the first spiral to rest), beside two figures of the same
// run: the plain all-pairs repulsion it replaces, and a floor, the step without any
// repulsion (springs, centring and motion only).
// Run on demand: node bench/graph_layout_bench.mjs (after npm ci in ui/).
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "ui/package.json"));
const esbuild = require("esbuild");

// The interface's own module, compiled from its TypeScript for Node.
const out = mkdtempSync(join(tmpdir(), "vardel-bench-"));
await esbuild.build({
  entryPoints: [join(root, "ui/src/screens/graph/sim.ts")],
  outfile: join(out, "sim.mjs"),
  format: "esm",
  bundle: true,
  logLevel: "error",
});
const sim = await import(pathToFileURL(join(out, "sim.mjs")).href);
rmSync(out, { recursive: true, force: true });

const NODES = 2000;
const LINKS = 3000;
const random = sim.seededRandom(2026);
const nodes = Array.from({ length: NODES }, (_, i) => ({ id: `idea-${i}` }));
// Each link rests a later idea on an earlier one, as premises do.
const edges = [];
const seen = new Set();
while (edges.length < LINKS) {
  const dst = 1 + Math.floor(random() * (NODES - 1));
  const src = Math.floor(random() * dst);
  if (seen.has(`${src}:${dst}`)) continue;
  seen.add(`${src}:${dst}`);
  edges.push({ src: `idea-${src}`, dst: `idea-${dst}` });
}

/** Runs a whole layout with `stepFn`; answers [ms per tick, ticks]. */
function layout(stepFn) {
  const s = sim.createSim(nodes, edges);
  const rnd = sim.seededRandom(7);
  let ticks = 0;
  const t0 = performance.now();
  while (sim.isWarm(s)) {
    stepFn(s, rnd);
    ticks += 1;
  }
  return [(performance.now() - t0) / ticks, ticks];
}

// The step as the view runs it, and the same step with the plain repulsion or none at all.
const variants = {
  "grid repulsion (the view's step)": (s, rnd) => sim.step(s, rnd),
  "all-pairs repulsion": (s, rnd) => {
    sim.repelAllPairs(s, rnd);
    withoutRepulsion(s);
  },
  "floor: no repulsion": (s) => withoutRepulsion(s),
};
function withoutRepulsion(s) {
  sim.pullSprings(s);
  // Centring, damping, motion and cooling as the step does them.
  const pull = 0.004 * s.temperature;
  for (let i = 0; i < s.x.length; i++) {
    s.vx[i] = (s.vx[i] - pull * s.x[i]) * 0.6;
    s.vy[i] = (s.vy[i] - pull * s.y[i]) * 0.6;
    s.x[i] += s.vx[i];
    s.y[i] += s.vy[i];
  }
  s.temperature *= 0.985;
}

// One warm-up pass each, then the best of three.
console.log(`graph layout: ${NODES} ideas, ${LINKS} links, ${process.version}`);
for (const [name, fn] of Object.entries(variants)) {
  layout(fn);
  let best = Infinity;
  let ticks = 0;
  for (let r = 0; r < 3; r++) {
    const [ms, n] = layout(fn);
    best = Math.min(best, ms);
    ticks = n;
  }
  console.log(`  ${name.padEnd(36)} ${best.toFixed(3).padStart(8)} ms per tick (${ticks} ticks)`);
}
