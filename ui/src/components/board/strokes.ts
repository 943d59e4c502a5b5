// The handwriting board's model: strokes and their outlines, the undo history, the eraser's
// hit test, what a pointer press does, the keyboard commands and the geometry of the picture
// sent to the tutor. Pure (no DOM), so each rule is tested alone.
import { getStroke } from "perfect-freehand";
import { formatNumber } from "../../lib/format";

/** x, y in board coordinates, and pressure 0..1. */
export type InkPoint = [number, number, number];

export type StrokeTool = "pen" | "highlighter";
export type BoardTool = StrokeTool | "eraser" | "hand";

export interface Stroke {
  points: InkPoint[];
  /** "ink" (the theme's ink colour) or a CSS colour. */
  color: string;
  size: number;
  tool: StrokeTool;
  /** Pressure simulated from speed (no pen pressure to go by). */
  simulate: boolean;
  /** Set once the stroke is finished. */
  path?: string;
  box?: Box;
}

export interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export interface InkColour {
  id: string;
  label: string;
}

/** In key order 1 to 4. */
export const COLOURS: readonly InkColour[] = [
  { id: "ink", label: "Tinta" },
  { id: "#3b82f6", label: "Azul" },
  { id: "#ef4444", label: "Vermelho" },
  { id: "#22c55e", label: "Verde" },
];
export const SIZES = [2.5, 4, 7] as const;
/** The theme's ink colour when the page sets none, and the ink colour of the exported picture. */
export const INK_FALLBACK = "#e8e6e1";
export const INK_ON_PAPER = "#111418";
export const HIGHLIGHTER_OPACITY = 0.35;
export const GRID_STEP = 28;
export const HISTORY_LIMIT = 200;

// ---------------------------------------------------------------------------------------------
// Outlines

/** The filled outline polygon of a stroke; `finished` tapers its end. */
export function strokeOutline(stroke: Stroke, finished: boolean): number[][] {
  const highlighter = stroke.tool === "highlighter";
  return getStroke(stroke.points, {
    size: (highlighter ? 3.2 : 2) * stroke.size,
    thinning: highlighter ? 0 : 0.55,
    streamline: highlighter ? 0.6 : 0.4,
    smoothing: 0.5,
    simulatePressure: stroke.simulate,
    last: finished,
  });
}

const num = (v: number) => String(Math.round(v * 100) / 100);

/** A closed SVG path through the polygon's midpoints, each corner a quadratic control point. */
export function outlinePath(polygon: number[][]): string {
  if (polygon.length < 2) return "";
  const n = polygon.length;
  let d = `M${num(polygon[0][0])} ${num(polygon[0][1])}`;
  for (let i = 1; i < n; i++) {
    const [x, y] = polygon[i];
    const [nx, ny] = polygon[(i + 1) % n];
    d += `Q${num(x)} ${num(y)} ${num((x + nx) / 2)} ${num((y + ny) / 2)}`;
  }
  return d + "Z";
}

/** The points' bounds grown by 3.5 sizes on every side. */
export function strokeBox(points: InkPoint[], size: number): Box {
  const pad = 3.5 * size;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const [x, y] of points) {
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x);
    maxY = Math.max(maxY, y);
  }
  return { minX: minX - pad, minY: minY - pad, maxX: maxX + pad, maxY: maxY + pad };
}

export function finishStroke(stroke: Stroke): Stroke {
  return { ...stroke, path: outlinePath(strokeOutline(stroke, true)), box: strokeBox(stroke.points, stroke.size) };
}

export const boxesMeet = (a: Box, b: Box) =>
  a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;

// ---------------------------------------------------------------------------------------------
// History: every change keeps the previous stroke list (the lists share stroke objects).

export interface BoardHistory {
  strokes: Stroke[];
  undo: Stroke[][];
  redo: Stroke[][];
}

export const emptyHistory = (): BoardHistory => ({ strokes: [], undo: [], redo: [] });

function change(h: BoardHistory, strokes: Stroke[], snapshot = true): BoardHistory {
  if (!snapshot) return { ...h, strokes };
  return { strokes, undo: [...h.undo, h.strokes].slice(-HISTORY_LIMIT), redo: [] };
}

export const addStroke = (h: BoardHistory, stroke: Stroke) => change(h, [...h.strokes, stroke]);

/** Removes strokes; an erasing gesture snapshots only at its first removal. */
export function removeStrokes(h: BoardHistory, gone: ReadonlySet<Stroke>, firstInGesture: boolean): BoardHistory {
  if (gone.size === 0) return h;
  return change(
    h,
    h.strokes.filter((s) => !gone.has(s)),
    firstInGesture,
  );
}

/** Clearing an empty board changes nothing, not even the history. */
export const clearStrokes = (h: BoardHistory) => (h.strokes.length === 0 ? h : change(h, []));

export function undo(h: BoardHistory): BoardHistory {
  if (h.undo.length === 0) return h;
  return { strokes: h.undo[h.undo.length - 1], undo: h.undo.slice(0, -1), redo: [...h.redo, h.strokes] };
}

export function redo(h: BoardHistory): BoardHistory {
  if (h.redo.length === 0) return h;
  return { strokes: h.redo[h.redo.length - 1], undo: [...h.undo, h.strokes], redo: h.redo.slice(0, -1) };
}

/** The whole strokes the eraser at (x, y) takes: near one of their points, inside their grown box. */
export function strokesUnder(strokes: readonly Stroke[], x: number, y: number): Set<Stroke> {
  const hit = new Set<Stroke>();
  for (const s of strokes) {
    const b = s.box ?? strokeBox(s.points, s.size);
    if (x < b.minX - 10 || x > b.maxX + 10 || y < b.minY - 10 || y > b.maxY + 10) continue;
    const reach = 10 + s.size;
    if (s.points.some(([px, py]) => (px - x) ** 2 + (py - y) ** 2 <= reach * reach)) hit.add(s);
  }
  return hit;
}

// ---------------------------------------------------------------------------------------------
// Pointer input

export interface PressInfo {
  button: number;
  buttons: number;
  pointerType: string;
  shiftKey: boolean;
}

export interface BoardMode {
  tool: BoardTool;
  spaceHeld: boolean;
  penOnly: boolean;
  /** Once a pen has touched the board, touch is taken for a resting palm. */
  penSeen: boolean;
}

export type PressAction = "pan" | "erase" | "draw" | null;

/** What a pointer press starts. Pen presses must already have marked `penSeen`. */
export function pressAction(p: PressInfo, m: BoardMode): PressAction {
  if (p.button === 1) return "pan";
  if (p.pointerType === "touch" && (m.penOnly || m.penSeen)) return "pan";
  if (p.button === 0 && (m.tool === "hand" || m.spaceHeld)) return "pan";
  if (p.button === 0 && p.shiftKey && p.pointerType === "mouse") return "pan";
  // The pen's eraser end reports button 5 and the eraser bit 32.
  if (p.button !== 0 && p.button !== 5) return null;
  if (m.tool === "eraser" || p.button === 5 || (p.buttons & 32) !== 0) return "erase";
  return "draw";
}

/** A pen's own pressure when pressure is on (never below 0.05); otherwise a constant middle. */
export const pointPressure = (pointerType: string, pressure: number, pressureOn: boolean) =>
  pointerType === "pen" && pressureOn ? Math.max(0.05, pressure) : 0.5;

/** Without a pen's pressure, the outliner makes it up from speed. */
export const simulatesPressure = (pointerType: string, pressureOn: boolean) => pointerType !== "pen" && pressureOn;

// ---------------------------------------------------------------------------------------------
// Tools, sizes and keys

/** Picking the eraser again goes back to the tool before it. */
export function pickTool(
  current: BoardTool,
  previous: BoardTool,
  picked: BoardTool,
): { tool: BoardTool; previous: BoardTool } {
  if (picked === "eraser" && current === "eraser")
    return { tool: previous === "eraser" ? "pen" : previous, previous: current };
  if (picked === current) return { tool: current, previous };
  return { tool: picked, previous: current };
}

/** A size's name on its button: "Espessura 2,5", written as pt-BR writes the number. */
export function sizeLabel(size: number): string {
  return "Espessura " + formatNumber(size);
}

/** One size step; a stored size that is none of the three steps from the middle one. */
export function stepSize(size: number, step: -1 | 1): number {
  let i = SIZES.indexOf(size as (typeof SIZES)[number]);
  if (i < 0) i = 1;
  return SIZES[Math.min(SIZES.length - 1, Math.max(0, i + step))];
}

export type BoardCommand =
  | { type: "undo" | "redo" | "clear" | "grid" | "smaller" | "larger" }
  | { type: "tool"; tool: BoardTool }
  | { type: "colour"; index: number };

export interface KeyInfo {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

const LETTER_TOOLS: Record<string, BoardTool> = { p: "pen", b: "pen", m: "highlighter", e: "eraser", h: "hand" };

/** The board command of a key press (Space aside), or null for a key the board leaves alone. */
export function keyCommand(k: KeyInfo): BoardCommand | null {
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  if (k.repeat && key !== "[" && key !== "]") return null;
  if (k.ctrlKey || k.metaKey) {
    if (k.altKey) return null;
    if (key === "z") return { type: k.shiftKey ? "redo" : "undo" };
    if (key === "y" && !k.shiftKey) return { type: "redo" };
    return null;
  }
  if (k.altKey) return null;
  if (key === "Delete") return k.shiftKey ? { type: "clear" } : null;
  if (key in LETTER_TOOLS) return { type: "tool", tool: LETTER_TOOLS[key] };
  if (key >= "1" && key <= "4" && key.length === 1) return { type: "colour", index: Number(key) - 1 };
  if (key === "[") return { type: "smaller" };
  if (key === "]") return { type: "larger" };
  if (key === "g") return { type: "grid" };
  return null;
}

// ---------------------------------------------------------------------------------------------
// The picture for the tutor

export const EXPORT_PADDING = 24;
export const EXPORT_MAX_SIDE = 1600;
export const EXPORT_MAX_SCALE = 2;

export interface ExportFrame {
  /** Board coordinates of the picture's top left corner. */
  x: number;
  y: number;
  scale: number;
  width: number;
  height: number;
}

/** All strokes with a margin, at most twice their size and at most 1600 pixels on the longer side. */
export function exportFrame(strokes: readonly Stroke[]): ExportFrame | null {
  if (strokes.length === 0) return null;
  const boxes = strokes.map((s) => s.box ?? strokeBox(s.points, s.size));
  const x = Math.min(...boxes.map((b) => b.minX)) - EXPORT_PADDING;
  const y = Math.min(...boxes.map((b) => b.minY)) - EXPORT_PADDING;
  const w = Math.max(...boxes.map((b) => b.maxX)) + EXPORT_PADDING - x;
  const h = Math.max(...boxes.map((b) => b.maxY)) + EXPORT_PADDING - y;
  const scale = Math.min(EXPORT_MAX_SCALE, EXPORT_MAX_SIDE / Math.max(w, h));
  return { x, y, scale, width: Math.ceil(w * scale), height: Math.ceil(h * scale) };
}
