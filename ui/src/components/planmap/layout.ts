// The lesson map's geometry: steps in layers by dependency depth (first steps on top), label
// wrapping, progress, and the pan-and-zoom transform. Pure, so the layout is tested alone.
import { MAX_PLAN_STEPS, type LessonPlan, type PlanNode } from "../../tutor/protocol";

export const NODE_W = 132;
export const GAP_X = 14;
export const GAP_Y = 34;
/** Node heights in the side panel and in the enlarged view. */
export const PANEL_NODE_H = 40;
export const LARGE_NODE_H = 66;
export const LINE_CHARS = 18;
export const LINE_HEIGHT = 13;

const STATUS_LABELS: Record<string, string> = {
  known: "já sabe",
  current: "agora",
  done: "aprendido",
  todo: "a fazer",
};

/** The learner's word for a step status; an unknown status is shown as written. */
export const statusLabel = (status: string | undefined) => STATUS_LABELS[status ?? ""] ?? status ?? "";

/** The legend, in the order the map explains it. */
export const LEGEND = ["known", "current", "done", "todo"] as const;

export interface Point {
  x: number;
  y: number;
}

export interface PlanEdge {
  /** "dep>node". */
  key: string;
  from: Point;
  to: Point;
}

export interface PlanLayout {
  positions: Map<string, Point>;
  edges: PlanEdge[];
  width: number;
  height: number;
  nodeHeight: number;
}

/**
 * Steps the map draws; the rest are counted below it. A lesson plan has tens of steps; this
 * many still lay out and draw in a few milliseconds, where ten thousand held the window. A plan
 * read from a block holds no more than this, and counts the steps it left out.
 */
export const MAX_PLAN_NODES = MAX_PLAN_STEPS;

/** Steps of a plan that the map does not draw: past what it draws, and left out of the plan. */
export const stepsNotDrawn = (plan: LessonPlan | null | undefined) =>
  Math.max(0, (plan?.nodes.length ?? 0) - MAX_PLAN_NODES) + (plan?.omitted ?? 0);

/** The plan as drawn: its first steps, within the limit. */
export function drawnPlan<P extends LessonPlan | null | undefined>(plan: P): P {
  if (!plan || plan.nodes.length <= MAX_PLAN_NODES) return plan;
  return { ...plan, nodes: plan.nodes.slice(0, MAX_PLAN_NODES) };
}

/** The ids a step depends on, whatever the tutor wrote there. */
const depsOf = (node: PlanNode): unknown[] => (Array.isArray(node.deps) ? node.deps : []);

const rowWidth = (m: number) => NODE_W * m + GAP_X * (m - 1);

export function layoutPlan(plan: LessonPlan | null | undefined, nodeHeight: number): PlanLayout {
  const nodes = plan?.nodes ?? [];
  const byId = new Map<string, PlanNode>(nodes.map((n) => [n.id, n]));
  const depths = new Map<string, number>();
  const visiting = new Set<string>();
  // A dependency still being computed is ignored, so one node of a cycle becomes a root: the
  // rows stay contiguous and every node lies inside the drawing.
  const depth = (node: PlanNode): number => {
    const known = depths.get(node.id);
    if (known !== undefined) return known;
    visiting.add(node.id);
    let d = 0;
    for (const dep of depsOf(node)) {
      const target = byId.get(dep as string);
      if (!target || visiting.has(target.id)) continue;
      d = Math.max(d, 1 + depth(target));
    }
    visiting.delete(node.id);
    depths.set(node.id, d);
    return d;
  };

  const rows: PlanNode[][] = [];
  for (const node of nodes) (rows[depth(node)] ??= []).push(node);
  const filled = rows.filter((r) => r !== undefined);
  const widest = Math.max(1, ...filled.map((r) => r.length));
  const width = rowWidth(widest);

  const positions = new Map<string, Point>();
  rows.forEach((row, d) => {
    if (!row) return;
    const start = (width - rowWidth(row.length)) / 2;
    row.forEach((node, j) => positions.set(node.id, { x: start + (NODE_W + GAP_X) * j, y: d * (nodeHeight + GAP_Y) }));
  });

  const edges: PlanEdge[] = [];
  for (const node of nodes) {
    const to = positions.get(node.id)!;
    for (const dep of depsOf(node)) {
      const from = positions.get(dep as string);
      if (from) edges.push({ key: `${dep}>${node.id}`, from, to });
    }
  }
  return { positions, edges, width, height: rows.length * (nodeHeight + GAP_Y) - GAP_Y, nodeHeight };
}

/** Greedy word wrap; beyond `maxLines` the last kept line is cut and ends in "…". Words are never broken. */
export function wrapLabel(label: string, maxLines: number, width = LINE_CHARS): string[] {
  const lines: string[] = [];
  let line = "";
  for (const word of label.split(/\s+/).filter(Boolean)) {
    const joined = (line + " " + word).trim();
    if (joined.length <= width || line === "") line = joined;
    else {
      lines.push(line);
      line = word;
    }
  }
  if (line !== "") lines.push(line);
  if (lines.length <= maxLines) return lines;
  return [...lines.slice(0, maxLines - 1), lines[maxLines - 1].slice(0, width - 1) + "…"];
}

/** The baseline of label line `i` of `count` inside a node of height `h`. */
export const lineY = (h: number, i: number, count: number) => h / 2 + (i - (count - 1) / 2) * LINE_HEIGHT + 4;

/** The edge curve from the bottom centre of the dep to just above the node. */
export function edgePath(e: PlanEdge, h: number): string {
  const x1 = e.from.x + NODE_W / 2;
  const y1 = e.from.y + h;
  const x2 = e.to.x + NODE_W / 2;
  const y2 = e.to.y - 2;
  const my = (y1 + y2) / 2;
  return `M${x1} ${y1}C${x1} ${my} ${x2} ${my} ${x2} ${y2}`;
}

/** Percent of steps done or already known, rounded; 0 without steps. */
export function planProgress(plan: LessonPlan | null | undefined): number {
  const nodes = plan?.nodes ?? [];
  if (nodes.length === 0) return 0;
  const reached = nodes.filter((n) => n.status === "done" || n.status === "known").length;
  return Math.round((100 * reached) / nodes.length);
}

// ---------------------------------------------------------------------------------------------
// Pan and zoom

export interface ViewTransform {
  x: number;
  y: number;
  k: number;
}

export const IDENTITY: ViewTransform = { x: 0, y: 0, k: 1 };
export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 4;
export const ZOOM_STEP = 1.3;

export const isIdentity = (t: ViewTransform) => t.x === 0 && t.y === 0 && t.k === 1;

/** Zooms by `factor` keeping the drawing point (px, py) where it is; the scale stays within its limits. */
export function zoomAbout(t: ViewTransform, factor: number, px: number, py: number): ViewTransform {
  const k = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, t.k * factor));
  const r = k / t.k;
  return { x: px - (px - t.x) * r, y: py - (py - t.y) * r, k };
}

/** The wheel's zoom factor: a trackpad pinch arrives as a wheel with Ctrl and moves faster. */
export const wheelFactor = (deltaY: number, ctrl: boolean) => Math.exp(-deltaY * (ctrl ? 0.01 : 0.0018));
