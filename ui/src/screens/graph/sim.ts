// The force layout of the knowledge graph: bodies that push each other apart, springs along
// the premise links, a pull towards the centre and a temperature that cools every step until
// the picture stands still. No DOM and no clock: the view calls `step` once per frame, and the
// randomness (for bodies that sit on one point) is passed in, so a seeded generator makes a
// step repeatable in tests.

export interface SimNode {
  id: string;
}

export interface SimEdge {
  src: string;
  dst: string;
}

export interface Sim {
  /** Node ids in the order of the graph's node list; body i is ids[i]. */
  ids: string[];
  index: Map<string, number>;
  x: Float64Array;
  y: Float64Array;
  vx: Float64Array;
  vy: Float64Array;
  /** Edges touching each body. */
  degree: Int32Array;
  /** Body pairs [a0, b0, a1, b1, ...] of the edges whose both ends exist; a is the premise. */
  links: Int32Array;
  /** Scales every force: 1 at each new layout, cooling by STEP_COOLING per step. */
  temperature: number;
  /** The body held under the pointer (it does not move by itself), or -1. */
  dragged: number;
}

/** Golden-angle spiral of the first layout. */
const SPIRAL_ANGLE = 2.39996;
const SPIRAL_RADIUS = 12;
const REPULSION = 900;
/** Pairs farther apart than this (squared: 500 units) do not push each other. */
const REPULSION_RANGE = 500;
const REPULSION_RANGE2 = REPULSION_RANGE * REPULSION_RANGE;
const SPRING_LENGTH = 70;
const SPRING = 0.08;
const CENTRING = 0.004;
const DAMPING = 0.6;
const STEP_COOLING = 0.985;
/** Below this temperature the animation stops. */
export const REST_TEMPERATURE = 0.02;
/** The temperature a drag wakes the layout with. */
export const DRAG_TEMPERATURE = 0.3;

/** A new layout: the nodes on a spiral, at rest, temperature 1. */
export function createSim(nodes: readonly SimNode[], edges: readonly SimEdge[]): Sim {
  const n = nodes.length;
  const ids = nodes.map((node) => node.id);
  const index = new Map<string, number>();
  ids.forEach((id, i) => index.set(id, i));
  const x = new Float64Array(n);
  const y = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const r = SPIRAL_RADIUS * Math.sqrt(i + 1);
    x[i] = r * Math.cos(i * SPIRAL_ANGLE);
    y[i] = r * Math.sin(i * SPIRAL_ANGLE);
  }
  const degree = new Int32Array(n);
  const pairs: number[] = [];
  for (const e of edges) {
    const a = index.get(e.src);
    const b = index.get(e.dst);
    if (a === undefined || b === undefined) continue;
    pairs.push(a, b);
    degree[a] += 1;
    degree[b] += 1;
  }
  return {
    ids,
    index,
    x,
    y,
    vx: new Float64Array(n),
    vy: new Float64Array(n),
    degree,
    links: Int32Array.from(pairs),
    temperature: 1,
    dragged: -1,
  };
}

/** Whether the layout still moves by itself. */
export const isWarm = (sim: Sim): boolean => sim.temperature > REST_TEMPERATURE;

/** Raises the temperature to at least `t`. */
export function wake(sim: Sim, t: number): void {
  if (sim.temperature < t) sim.temperature = t;
}

/** One step of the layout: repulsion, springs, centring and motion, cooling. */
export function step(sim: Sim, random: () => number): void {
  repelByGrid(sim, random);
  pullSprings(sim);
  move(sim);
  sim.temperature *= STEP_COOLING;
}

// Repulsion between bodies a and b, a the first of the pair: a is pushed away from b and b
// away from a, by 900·T/d² along the difference; bodies on one point get a random difference.
function repelPair(sim: Sim, a: number, b: number, force: number, random: () => number): void {
  const { x, y, vx, vy } = sim;
  let dx = x[a] - x[b];
  let dy = y[a] - y[b];
  let d2 = dx * dx + dy * dy;
  if (d2 < 1) {
    dx = random() - 0.5;
    dy = random() - 0.5;
    d2 = 1;
  } else if (d2 > REPULSION_RANGE2) {
    return;
  }
  const f = force / d2;
  vx[a] += dx * f;
  vy[a] += dy * f;
  vx[b] -= dx * f;
  vy[b] -= dy * f;
}

/** Repulsion over every pair of bodies: the plain form, which the grid below must equal. */
export function repelAllPairs(sim: Sim, random: () => number): void {
  const n = sim.ids.length;
  const force = REPULSION * sim.temperature;
  for (let a = 0; a < n; a++) for (let b = a + 1; b < n; b++) repelPair(sim, a, b, force, random);
}

/** Cells along each side of the grid at most, so that a body flung far away costs no memory. */
const MAX_CELLS_PER_SIDE = 256;

/**
 * Repulsion over the same pairs as `repelAllPairs`, found through a grid of square cells at
 * least 250 units wide: bodies more than two cells apart (in a row or a column) are farther
 * apart than 500 units and would be skipped anyway, so only a cell and the cells up to two
 * away are compared. The result is the plain form's, up to the order in which the pushes
 * are added.
 */
export function repelByGrid(sim: Sim, random: () => number): void {
  const { x, y } = sim;
  const n = sim.ids.length;
  if (n < 2) return;
  const force = REPULSION * sim.temperature;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  let finite = true;
  for (let i = 0; i < n; i++) {
    if (!Number.isFinite(x[i]) || !Number.isFinite(y[i])) finite = false;
    if (x[i] < minX) minX = x[i];
    if (x[i] > maxX) maxX = x[i];
    if (y[i] < minY) minY = y[i];
    if (y[i] > maxY) maxY = y[i];
  }
  // A body without a place has no cell: the plain form takes over.
  if (!finite || !Number.isFinite(maxX - minX) || !Number.isFinite(maxY - minY)) {
    repelAllPairs(sim, random);
    return;
  }
  const size =
    Math.max(REPULSION_RANGE / CELL_SPAN, (maxX - minX) / MAX_CELLS_PER_SIDE, (maxY - minY) / MAX_CELLS_PER_SIDE) *
    1.0000001;
  const cols = Math.floor((maxX - minX) / size) + 1;
  const rows = Math.floor((maxY - minY) / size) + 1;
  const cellOf = new Int32Array(n);
  const start = new Int32Array(cols * rows + 1);
  for (let i = 0; i < n; i++) {
    const c = Math.floor((y[i] - minY) / size) * cols + Math.floor((x[i] - minX) / size);
    cellOf[i] = c;
    start[c + 1] += 1;
  }
  for (let c = 0; c < cols * rows; c++) start[c + 1] += start[c];
  const order = new Int32Array(n);
  const fill = start.slice(0, cols * rows);
  for (let i = 0; i < n; i++) order[fill[cellOf[i]]++] = i;

  for (let row = 0; row < rows; row++) {
    for (let col = 0; col < cols; col++) {
      const c = row * cols + col;
      const from = start[c];
      const to = start[c + 1];
      if (from === to) continue;
      // Pairs inside the cell.
      repelRanges(sim, order, from, to, from, to, true, force, random);
      // Pairs with the cells after it, up to two away: each pair once.
      for (const [dc, dr] of FORWARD_NEIGHBOURS) {
        const nc = col + dc;
        const nr = row + dr;
        if (nc < 0 || nc >= cols || nr >= rows) continue;
        const o = nr * cols + nc;
        repelRanges(sim, order, from, to, start[o], start[o + 1], false, force, random);
      }
    }
  }
}

// Repulsion between the bodies order[from..to) and order[from2..to2) (each pair once when the
// ranges are one cell). The lower body index is the pair's first body, as in the plain form.
// Written out in full rather than through `repelPair`: this loop is the layout's whole cost.
function repelRanges(
  sim: Sim,
  order: Int32Array,
  from: number,
  to: number,
  from2: number,
  to2: number,
  same: boolean,
  force: number,
  random: () => number,
): void {
  const { x, y, vx, vy } = sim;
  for (let p = from; p < to; p++) {
    const i = order[p];
    const xi = x[i];
    const yi = y[i];
    for (let q = same ? p + 1 : from2; q < to2; q++) {
      const j = order[q];
      const a = i < j ? i : j;
      const b = i < j ? j : i;
      let dx = a === i ? xi - x[j] : x[j] - xi;
      let dy = a === i ? yi - y[j] : y[j] - yi;
      let d2 = dx * dx + dy * dy;
      if (d2 > REPULSION_RANGE2) continue;
      if (d2 < 1) {
        dx = random() - 0.5;
        dy = random() - 0.5;
        d2 = 1;
      }
      const f = force / d2;
      vx[a] += dx * f;
      vy[a] += dy * f;
      vx[b] -= dx * f;
      vy[b] -= dy * f;
    }
  }
}

/** Cells across the repulsion range: a cell's neighbours within this many cells can be in range. */
const CELL_SPAN = 2;
/** The neighbours after a cell (the rest of its row, then the rows below): each pair of cells once. */
const FORWARD_NEIGHBOURS: readonly [number, number][] = Array.from(
  { length: (CELL_SPAN + 1) * (2 * CELL_SPAN + 1) },
  (_, k) => [(k % (2 * CELL_SPAN + 1)) - CELL_SPAN, Math.floor(k / (2 * CELL_SPAN + 1))],
).filter(([dc, dr]) => dr > 0 || dc > 0) as [number, number][];

/** Springs of rest length 70 along every link. */
export function pullSprings(sim: Sim): void {
  const { x, y, vx, vy, links } = sim;
  const k = SPRING * sim.temperature;
  for (let l = 0; l < links.length; l += 2) {
    const a = links[l];
    const b = links[l + 1];
    const dx = x[b] - x[a];
    const dy = y[b] - y[a];
    const d = Math.sqrt(dx * dx + dy * dy) || 1;
    const f = ((d - SPRING_LENGTH) / d) * k;
    vx[a] += dx * f;
    vy[a] += dy * f;
    vx[b] -= dx * f;
    vy[b] -= dy * f;
  }
}

function move(sim: Sim): void {
  const { x, y, vx, vy } = sim;
  const pull = CENTRING * sim.temperature;
  for (let i = 0; i < x.length; i++) {
    if (i === sim.dragged) {
      // Held still under the pointer; what pushed it meanwhile must not fling it on release.
      vx[i] = 0;
      vy[i] = 0;
      continue;
    }
    vx[i] = (vx[i] - pull * x[i]) * DAMPING;
    vy[i] = (vy[i] - pull * y[i]) * DAMPING;
    x[i] += vx[i];
    y[i] += vy[i];
  }
}

/** A small seeded generator of numbers in [0, 1) (mulberry32), for repeatable layouts. */
export function seededRandom(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
