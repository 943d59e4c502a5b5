// What the graph view decides without a canvas: memory classes by recall, which nodes pass
// the highlight and subject filters, the view transform (pan, zoom at the pointer, focus),
// the hit test and the texts of the bar and the detail card.
import type { Card, Node as GraphNode, Session } from "../../api/commands";
import { formatDay, plural } from "../../lib/format";
import type { Sim } from "./sim";

export type MemoryClass = "firm" | "fading" | "weak";

export const MEMORY: Record<MemoryClass, { label: string; colour: string }> = {
  firm: { label: "Firme", colour: "#e9e8e4" },
  fading: { label: "Enfraquecendo", colour: "#f2a33a" },
  weak: { label: "Precisa revisar", colour: "#f07167" },
};
export const MEMORY_ORDER: MemoryClass[] = ["firm", "fading", "weak"];

/** A null recall falls below every threshold. */
export function memoryClass(recall: number | null): MemoryClass {
  if (recall !== null && recall >= 0.9) return "firm";
  if (recall !== null && recall >= 0.75) return "fading";
  return "weak";
}

/** A node's fill: its memory class's colour, or `muted` when the recall map does not know it. */
export function nodeFill(recall: ReadonlyMap<string, number | null>, id: string, muted: string): string {
  return recall.has(id) ? MEMORY[memoryClass(recall.get(id)!)].colour : muted;
}

export const nodeRadius = (degree: number): number => 4 + Math.min(6, degree);

/** Whether a node passes the subject filter ("" for all) and the highlight text. */
export function passesFilters(
  node: Pick<GraphNode, "label" | "statement" | "session_id">,
  subjectOf: ReadonlyMap<string, string | null>,
  subject: string,
  highlight: string,
): boolean {
  if (subject && (node.session_id === null || subjectOf.get(node.session_id) !== subject)) return false;
  if (!highlight) return true;
  const needle = highlight.toLowerCase();
  return node.label.toLowerCase().includes(needle) || node.statement.toLowerCase().includes(needle);
}

/** The subjects of the sessions, each once, in pt-BR order. */
export function subjectsOf(sessions: readonly Session[]): string[] {
  const set = new Set<string>();
  for (const s of sessions) if (s.subject) set.add(s.subject);
  return [...set].sort(new Intl.Collator("pt-BR").compare);
}

export const countsText = (nodes: number, edges: number): string =>
  `${plural(nodes, "ideia", "ideias")} · ${plural(edges, "ligação", "ligações")}`;

// ---------------------------------------------------------------------------------------------
// View transform: graph point p shows at canvas centre + pan + p·zoom.

export interface View {
  panX: number;
  panY: number;
  zoom: number;
}

export const MIN_ZOOM = 0.15;
export const MAX_ZOOM = 4;
/** Labels show only while the zoom is above this. */
export const LABEL_ZOOM = 0.55;

/** The graph point under a canvas point (layout pixels from the canvas's top left). */
export function toGraph(view: View, width: number, height: number, px: number, py: number): [number, number] {
  return [(px - width / 2 - view.panX) / view.zoom, (py - height / 2 - view.panY) / view.zoom];
}

/** The view after a wheel turn of `deltaY` over (px, py): the point under the pointer stays put. */
export function zoomAt(view: View, deltaY: number, width: number, height: number, px: number, py: number): View {
  const zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, view.zoom * Math.exp(-0.0015 * deltaY)));
  const [gx, gy] = toGraph(view, width, height, px, py);
  return { zoom, panX: px - width / 2 - gx * zoom, panY: py - height / 2 - gy * zoom };
}

/** The pan that puts graph point (x, y) at the canvas centre. */
export const centredOn = (x: number, y: number, zoom: number): View => ({ panX: -x * zoom, panY: -y * zoom, zoom });

// ---------------------------------------------------------------------------------------------
// The selected idea, its neighbours and its card

/** A box on the canvas, in layout pixels from its top left. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** An idea as it shows: its place in the graph, its degree and its label's width in 12-pixel type. */
export interface Idea {
  x: number;
  y: number;
  degree: number;
  label: number;
}

/** Layout pixels kept between the shown ideas and the card. */
export const CARD_GAP = 16;
/** Layout pixels kept between the shown ideas and the canvas's edges or the legend. */
export const EDGE_GAP = 8;
/** Layout pixels between the card and the canvas's edges (the card's inset in the style sheet). */
export const CARD_INSET = 14;
/**
 * The lowest zoom the view goes out to so that the selected idea and its neighbours fit beside
 * the card: labels still show there.
 */
export const FIT_ZOOM = 0.6;

/**
 * Where an idea shows on the canvas: its circle with the selection ring (3.5 pixels outside it,
 * 2 wide) and, while labels show, its label above it (12-pixel type up to a zoom of 1, smaller
 * below).
 */
export function ideaBox(idea: Idea, view: View, width: number, height: number): Box {
  const k = view.zoom;
  const box = ringBox(idea, view, width, height);
  if (k <= LABEL_ZOOM) return box;
  const cx = (box.left + box.right) / 2;
  const cy = (box.top + box.bottom) / 2;
  const type = Math.min(k, 1);
  const half = (idea.label * type) / 2;
  const baseline = cy - (10 + Math.min(6, idea.degree)) * k;
  return {
    left: Math.min(box.left, cx - half),
    top: Math.min(box.top, baseline - 12 * type),
    right: Math.max(box.right, cx + half),
    bottom: box.bottom,
  };
}

/** An idea's circle with its selection ring, without the label. */
function ringBox(idea: Idea, view: View, width: number, height: number): Box {
  const k = view.zoom;
  const cx = width / 2 + view.panX + idea.x * k;
  const cy = height / 2 + view.panY + idea.y * k;
  const ring = nodeRadius(idea.degree) * k + 4.5;
  return { left: cx - ring, top: cy - ring, right: cx + ring, bottom: cy + ring };
}

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const grow = (b: Box, by: number): Box => ({
  left: b.left - by,
  top: b.top - by,
  right: b.right + by,
  bottom: b.bottom + by,
});
const shifted = (b: Box, dx: number, dy: number): Box => ({
  left: b.left + dx,
  top: b.top + dy,
  right: b.right + dx,
  bottom: b.bottom + dy,
});
const union = (boxes: readonly Box[]): Box => ({
  left: Math.min(...boxes.map((b) => b.left)),
  top: Math.min(...boxes.map((b) => b.top)),
  right: Math.max(...boxes.map((b) => b.right)),
  bottom: Math.max(...boxes.map((b) => b.bottom)),
});

/**
 * Where the card stands over the canvas. The bottom left is the legend's, so the card takes the
 * other three corners, the top left and the bottom right only where it leaves the legend
 * uncovered; the first is where it stands unless another does better.
 */
export type Corner = "top-right" | "bottom-right" | "top-left";
export const CORNERS: readonly Corner[] = ["top-right", "bottom-right", "top-left"];

/** The card's box at `corner` of a canvas `width` × `height`. */
export function cardBox(corner: Corner, card: { width: number; height: number }, width: number, height: number): Box {
  const left = corner === "top-left" ? CARD_INSET : width - CARD_INSET - card.width;
  const top = corner === "bottom-right" ? height - CARD_INSET - card.height : CARD_INSET;
  return { left, top, right: left + card.width, bottom: top + card.height };
}

/** What the card's placement looks at. */
export interface Scene {
  /** The canvas's layout size. */
  width: number;
  height: number;
  /** The card's layout size, and the corner it stands at now. */
  card: { width: number; height: number };
  corner: Corner;
  /** The legend's box on the canvas, when it shows. */
  legend: Box | null;
  selected: Idea;
  neighbours: readonly Idea[];
  /** Every idea's place in the graph, to count those the card would cover. */
  points: { x: ArrayLike<number>; y: ArrayLike<number> };
}

export interface Placement {
  corner: Corner;
  view: View;
}

const inCanvas = (b: Box, width: number, height: number) =>
  b.left >= EDGE_GAP - 0.01 &&
  b.top >= EDGE_GAP - 0.01 &&
  b.right <= width - EDGE_GAP + 0.01 &&
  b.bottom <= height - EDGE_GAP + 0.01;

/**
 * The shifts worth trying to bring `boxes` into sight: those that set one of them against an
 * edge of the canvas or of an obstacle on each axis, or leave it where it is. The nearest shift
 * that clears a box lies among them.
 */
function shiftsFor(boxes: readonly Box[], obstacles: readonly Box[], width: number, height: number) {
  const xs = new Set([0]);
  const ys = new Set([0]);
  for (const box of boxes) {
    xs.add(EDGE_GAP - box.left).add(width - EDGE_GAP - box.right);
    ys.add(EDGE_GAP - box.top).add(height - EDGE_GAP - box.bottom);
    for (const o of obstacles) {
      xs.add(o.left - box.right).add(o.right - box.left);
      ys.add(o.top - box.bottom).add(o.bottom - box.top);
    }
  }
  const out: [number, number][] = [];
  for (const dx of xs) for (const dy of ys) out.push([dx, dy]);
  return out.sort((p, q) => Math.hypot(...p) - Math.hypot(...q));
}

/** Whether `box` shows whole on the canvas and clear of every obstacle. */
const clear = (box: Box, obstacles: readonly Box[], width: number, height: number) =>
  inCanvas(box, width, height) && !obstacles.some((o) => overlaps(box, o));

/** The shift nearest to no shift that clears `box`, or null when there is none. */
function nearestClear(box: Box, obstacles: readonly Box[], width: number, height: number): [number, number] | null {
  for (const [dx, dy] of shiftsFor([box], obstacles, width, height))
    if (clear(shifted(box, dx, dy), obstacles, width, height)) return [dx, dy];
  return null;
}

/**
 * How far along x `b` moves to the middle of the free stretch it sits in, between the canvas's
 * edges (`length` apart) and the obstacles level with it.
 */
function towardsMiddle(b: Box, obstacles: readonly Box[], length: number): number {
  let [lo, hi] = [EDGE_GAP, length - EDGE_GAP];
  for (const o of obstacles) {
    if (o.top >= b.bottom || o.bottom <= b.top) continue;
    if (o.right <= b.left) lo = Math.max(lo, o.right);
    else hi = Math.min(hi, o.left);
  }
  return (lo + hi) / 2 - (b.left + b.right) / 2;
}

/** The box with its axes swapped, for reading along y what is written along x. */
const transposed = (b: Box): Box => ({ left: b.top, top: b.left, right: b.bottom, bottom: b.right });

/**
 * The shift that puts `box` (already clear at `shift`) in the middle of the free stretch it sits
 * in, on each axis the shift moved it along.
 */
function centreInRoom(box: Box, shift: [number, number], obstacles: readonly Box[], width: number, height: number) {
  let [dx, dy] = shift;
  if (dx !== 0) dx += towardsMiddle(shifted(box, dx, dy), obstacles, width);
  if (dy !== 0) dy += towardsMiddle(transposed(shifted(box, dx, dy)), obstacles.map(transposed), height);
  return [dx, dy] as const;
}

/** The view zoomed to `zoom` about the selected idea, which stays where it shows. */
function zoomedAbout(view: View, idea: Idea, zoom: number): View {
  if (zoom === view.zoom) return view;
  return { zoom, panX: view.panX + idea.x * (view.zoom - zoom), panY: view.panY + idea.y * (view.zoom - zoom) };
}

/**
 * Where the card of the selected idea stands and how the view moves, so that the idea and its
 * neighbours, circles and labels, show on the canvas, clear of the card and the legend.
 *
 * The view moves as little as it can: "near" just far enough (an idea picked on the canvas moves
 * least), "centre" into the middle of the room it goes to (an idea focused from the card or a
 * route). Of the card's corners, the one that needs the least movement wins, then the one that
 * covers the fewest other ideas, then the one it stands at. When the neighbourhood is too large
 * for the room any corner leaves, the view zooms out about the selected idea, down to FIT_ZOOM.
 * Larger still, the selected idea shows with as many of its neighbours as fit, at the nearest
 * zoom that keeps that many; and an idea whose label is wider than any room shows its circle in
 * the middle of one.
 */
export function placeCard(view: View, scene: Scene, how: "near" | "centre"): Placement {
  const { width, height } = scene;
  // The legend holds the bottom left: the card stands at the top left or the bottom right only
  // where it leaves the legend uncovered.
  const fits = (c: Corner) =>
    c === "top-right" || !scene.legend || !overlaps(cardBox(c, scene.card, width, height), scene.legend);
  const order = [scene.corner, ...CORNERS.filter((c) => c !== scene.corner)].filter(fits);
  const obstaclesAt = (corner: Corner) => {
    const list = [grow(cardBox(corner, scene.card, width, height), CARD_GAP)];
    if (scene.legend) list.push(grow(scene.legend, EDGE_GAP));
    return list;
  };
  const covered = (corner: Corner, v: View) => {
    const card = cardBox(corner, scene.card, width, height);
    const { x, y } = scene.points;
    let n = 0;
    for (let i = 0; i < x.length; i++) {
      const px = width / 2 + v.panX + x[i] * v.zoom;
      const py = height / 2 + v.panY + y[i] * v.zoom;
      if (px > card.left && px < card.right && py > card.top && py < card.bottom) n++;
    }
    return n;
  };

  /**
   * The placement that keeps `box` (at view `v`) in sight: by the least movement, then the
   * fewest ideas covered, then the order.
   */
  const best = (v: View, box: Box, centre: boolean) => {
    let pick: { corner: Corner; view: View; rank: number[] } | null = null;
    for (const [at, corner] of order.entries()) {
      const obstacles = obstaclesAt(corner);
      const shift = nearestClear(box, obstacles, width, height);
      if (!shift) continue;
      const [dx, dy] = centre ? centreInRoom(box, shift, obstacles, width, height) : shift;
      const moved: View = { ...v, panX: v.panX + dx, panY: v.panY + dy };
      const rank = [Math.round(Math.hypot(...shift)), covered(corner, moved), at];
      if (!pick || ranksBefore(rank, pick.rank)) pick = { corner, view: moved, rank };
    }
    return pick;
  };

  const group = [scene.selected, ...scene.neighbours];
  const zooms = [view.zoom];
  for (let z = view.zoom * 0.9; z > FIT_ZOOM; z *= 0.9) zooms.push(z);
  if (view.zoom > FIT_ZOOM) zooms.push(FIT_ZOOM);
  const views = zooms.map((zoom) => zoomedAbout(view, scene.selected, zoom));
  for (const v of views) {
    const found = best(v, union(group.map((i) => ideaBox(i, v, width, height))), how === "centre");
    if (found) return { corner: found.corner, view: found.view };
  }

  // Too large for the room at every zoom: the selected idea shows, with as many neighbours as
  // can show beside it, at the nearest zoom that keeps the most.
  let most: { corner: Corner; view: View; rank: number[] } | null = null;
  for (const [step, v] of views.entries()) {
    const selected = ideaBox(scene.selected, v, width, height);
    const near = scene.neighbours.map((n) => ideaBox(n, v, width, height));
    for (const [at, corner] of order.entries()) {
      const obstacles = obstaclesAt(corner);
      for (const [dx, dy] of shiftsFor([selected, ...near], obstacles, width, height)) {
        if (!clear(shifted(selected, dx, dy), obstacles, width, height)) continue;
        const lost = near.filter((b) => !clear(shifted(b, dx, dy), obstacles, width, height)).length;
        // Counting the covered ideas walks the whole graph: only for a shift that may still win.
        const head = [lost, step, Math.round(Math.hypot(dx, dy))];
        if (most && ranksBefore(most.rank.slice(0, head.length), head)) continue;
        const moved: View = { ...v, panX: v.panX + dx, panY: v.panY + dy };
        const rank = [...head, covered(corner, moved), at];
        if (!most || ranksBefore(rank, most.rank)) most = { corner, view: moved, rank };
      }
    }
  }
  if (most) return { corner: most.corner, view: most.view };
  // A label wider than any room: the idea's circle in the middle of one.
  const dot = best(view, ringBox(scene.selected, view, width, height), true);
  return dot ? { corner: dot.corner, view: dot.view } : { corner: scene.corner, view };
}

/** Whether `a` comes before `b`, read as numbers compared in turn. */
const ranksBefore = (a: readonly number[], b: readonly number[]): boolean => {
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i] < b[i];
  return false;
};

/** The body nearest to graph point (gx, gy) within 14 / zoom, or -1. */
export function hitTest(sim: Sim, gx: number, gy: number, zoom: number): number {
  const reach = 14 / zoom;
  let best = -1;
  let bestD2 = reach * reach;
  for (let i = 0; i < sim.ids.length; i++) {
    const dx = sim.x[i] - gx;
    const dy = sim.y[i] - gy;
    const d2 = dx * dx + dy * dy;
    if (d2 <= bestD2) {
      bestD2 = d2;
      best = i;
    }
  }
  return best;
}

/** Pointer travel (horizontal plus vertical, in pixels) beyond which a press becomes a drag. */
export const DRAG_SLOP = 3;

// ---------------------------------------------------------------------------------------------
// Detail card

/** The memory line of a review card: class, chance of recall and when the next review is. */
export function memoryLine(card: Pick<Card, "recall" | "due">, now: number): { cls: MemoryClass; text: string } {
  const cls = memoryClass(card.recall);
  const percent = Math.round((card.recall ?? 0) * 100);
  const when = card.due <= now ? "revisão pendente" : `próxima revisão em ${formatDay(card.due)}`;
  return { cls, text: `${MEMORY[cls].label} · ${percent}% de chance de lembrar · ${when}` };
}

/** The premises of a node (edges into it) and the ideas resting on it (edges out of it). */
export function neighbours(
  id: string,
  edges: readonly { src: string; dst: string }[],
  byId: ReadonlyMap<string, GraphNode>,
): { from: GraphNode[]; to: GraphNode[] } {
  const from: GraphNode[] = [];
  const to: GraphNode[] = [];
  for (const e of edges) {
    if (e.dst === id && byId.has(e.src)) from.push(byId.get(e.src)!);
    if (e.src === id && byId.has(e.dst)) to.push(byId.get(e.dst)!);
  }
  return { from, to };
}
