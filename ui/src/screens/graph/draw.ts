// Draws one frame of the knowledge graph on a canvas. Edges and nodes are gathered into one
// path per colour and opacity, and whatever lies outside the canvas is left out, so a frame
// of thousands of ideas stays a handful of fills and strokes.
import type { Sim } from "./sim";
import { LABEL_ZOOM, nodeRadius, type View } from "./view";

export interface Palette {
  text: string;
  line: string;
  muted: string;
}

export interface Frame {
  sim: Sim;
  view: View;
  /** Layout size of the canvas, in CSS pixels. */
  width: number;
  height: number;
  /** Backing-store pixels per layout pixel. */
  dpr: number;
  palette: Palette;
  /** Fill colour of each body. */
  fills: readonly string[];
  /** 1 where a body passes the highlight and subject filters. */
  passes: Uint8Array;
  labels: readonly string[];
  selected: number;
  hovered: number;
}

/** The labels' font at zoom `k`, in graph units: 12 pixels on screen up to a zoom of 1. */
export const labelFont = (k: number) => `${12 / Math.max(k, 1)}px system-ui, sans-serif`;
/** Room kept around the visible area for label text that starts off screen. */
const LABEL_MARGIN = 160;

export function drawFrame(ctx: CanvasRenderingContext2D, f: Frame): void {
  const { sim, view, width, height } = f;
  const k = view.zoom;
  ctx.setTransform(f.dpr, 0, 0, f.dpr, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.translate(width / 2 + view.panX, height / 2 + view.panY);
  ctx.scale(k, k);

  // The visible part of the graph, in graph units.
  const margin = LABEL_MARGIN / k;
  const left = (-width / 2 - view.panX) / k - margin;
  const right = (width / 2 - view.panX) / k + margin;
  const top = (-height / 2 - view.panY) / k - margin;
  const bottom = (height / 2 - view.panY) / k + margin;
  const { x, y } = sim;
  const visible = (i: number) => x[i] >= left && x[i] <= right && y[i] >= top && y[i] <= bottom;

  // Edges: those of the selected node stand out; the rest fade when an end is filtered out.
  const touching = new Path2D();
  const shown = new Path2D();
  const faded = new Path2D();
  const { links } = sim;
  for (let l = 0; l < links.length; l += 2) {
    const a = links[l];
    const b = links[l + 1];
    // Both ends on one outer side of the visible area: the line cannot cross it.
    if ((x[a] < left && x[b] < left) || (x[a] > right && x[b] > right)) continue;
    if ((y[a] < top && y[b] < top) || (y[a] > bottom && y[b] > bottom)) continue;
    const path = a === f.selected || b === f.selected ? touching : f.passes[a] && f.passes[b] ? shown : faded;
    path.moveTo(x[a], y[a]);
    path.lineTo(x[b], y[b]);
  }
  ctx.lineWidth = 1 / k;
  ctx.strokeStyle = f.palette.line;
  ctx.globalAlpha = 0.2;
  ctx.stroke(faded);
  ctx.globalAlpha = 1;
  ctx.stroke(shown);
  ctx.strokeStyle = f.palette.text;
  ctx.globalAlpha = 0.8;
  ctx.stroke(touching);

  // Nodes, one path per fill and opacity.
  const paths = new Map<string, { fill: string; alpha: number; path: Path2D }>();
  for (let i = 0; i < x.length; i++) {
    if (!visible(i)) continue;
    const alpha = f.passes[i] ? 1 : 0.18;
    const key = f.fills[i] + alpha;
    let group = paths.get(key);
    if (!group) {
      group = { fill: f.fills[i], alpha, path: new Path2D() };
      paths.set(key, group);
    }
    const r = nodeRadius(sim.degree[i]);
    group.path.moveTo(x[i] + r, y[i]);
    group.path.arc(x[i], y[i], r, 0, Math.PI * 2);
  }
  for (const g of paths.values()) {
    ctx.globalAlpha = g.alpha;
    ctx.fillStyle = g.fill;
    ctx.fill(g.path);
  }

  // Rings around the hovered and the selected node.
  ctx.globalAlpha = 1;
  ctx.strokeStyle = f.palette.text;
  ctx.lineWidth = 2 / k;
  for (const i of new Set([f.hovered, f.selected])) {
    if (i < 0 || i >= x.length) continue;
    ctx.beginPath();
    ctx.arc(x[i], y[i], nodeRadius(sim.degree[i]) + 3.5 / k, 0, Math.PI * 2);
    ctx.stroke();
  }

  if (k > LABEL_ZOOM) {
    ctx.font = labelFont(k);
    ctx.textAlign = "center";
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = f.palette.text;
    for (const pass of [0, 1]) {
      ctx.globalAlpha = pass ? 0.9 : 0.12;
      for (let i = 0; i < x.length; i++) {
        if (f.passes[i] !== pass || !visible(i)) continue;
        ctx.fillText(f.labels[i], x[i], y[i] - 10 - Math.min(6, sim.degree[i]));
      }
    }
  }
  ctx.globalAlpha = 1;
}
