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
// The selected idea beside its card

/** A box on the canvas, in layout pixels from its top left. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Layout pixels kept between the selected idea and its card. */
export const CARD_GAP = 16;

/**
 * Where an idea shows on the canvas: its circle with the selection ring (3.5 pixels outside it,
 * 2 wide) and, while labels show, its label above it; `labelWidth` is the label's width in
 * graph units, measured in the labels' font at this zoom.
 */
export function ideaBox(
  x: number,
  y: number,
  degree: number,
  labelWidth: number,
  view: View,
  width: number,
  height: number,
): Box {
  const k = view.zoom;
  const cx = width / 2 + view.panX + x * k;
  const cy = height / 2 + view.panY + y * k;
  const ring = nodeRadius(degree) * k + 4.5;
  const box = { left: cx - ring, top: cy - ring, right: cx + ring, bottom: cy + ring };
  if (k <= LABEL_ZOOM) return box;
  const half = (labelWidth * k) / 2;
  const baseline = cy - (10 + Math.min(6, degree)) * k;
  return {
    left: Math.min(box.left, cx - half),
    top: Math.min(box.top, baseline - 12 * Math.min(k, 1)),
    right: Math.max(box.right, cx + half),
    bottom: box.bottom,
  };
}

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * The view that keeps the selected idea out from under its card (the card stands at the right
 * of the canvas): unchanged when the card leaves the idea in sight; otherwise panned sideways,
 * "near" just past the card's left edge (the idea moves as little as it can), "centre" into the
 * middle of the room left of the card, which is also where an idea too wide for that room goes.
 */
export function clearOfCard(view: View, idea: Box, card: Box, how: "near" | "centre"): View {
  if (!overlaps(idea, { ...card, left: card.left - CARD_GAP })) return view;
  const room = card.left - CARD_GAP;
  const fits = idea.right - idea.left <= room;
  const shift = how === "near" && fits ? room - idea.right : room / 2 - (idea.left + idea.right) / 2;
  return { ...view, panX: view.panX + shift };
}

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
