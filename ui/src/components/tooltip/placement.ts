// Where a tooltip goes: below its element, or above when below does not fit or would cover an
// open menu; centred on the element and clamped inside the window. Pure, so it is tested alone.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  side: "below" | "above";
}

/** The most characters a tooltip shows: with the layer's width and line clamp, a few lines. */
export const TIP_CHARS = 240;

/**
 * What a tooltip shows of a title: the title, or, when it is longer than `TIP_CHARS` (a
 * session's whole goal, an idea's statement), its start cut at a word and "…", so that the
 * tooltip stays a few lines over what the learner is looking at.
 */
export function tipText(title: string): string {
  const chars = Array.from(title);
  if (chars.length <= TIP_CHARS) return title;
  const head = chars.slice(0, TIP_CHARS - 1).join("");
  const cut = head.search(/\s+\S*$/);
  return (cut > TIP_CHARS / 2 ? head.slice(0, cut) : head).trimEnd() + "…";
}

const GAP = 6;
const MARGIN = 6;

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

/**
 * `anchor` is the element's box, `size` the tooltip's, `view` the window's size, `avoid` the boxes
 * of open menus. Null when every side would cover a menu: then no tooltip is shown.
 */
export function placeTip(
  anchor: Box,
  size: { width: number; height: number },
  view: { width: number; height: number },
  avoid: Box[] = [],
): Placement | null {
  const maxLeft = Math.max(MARGIN, view.width - MARGIN - size.width);
  const left = Math.min(Math.max(anchor.left + anchor.width / 2 - size.width / 2, MARGIN), maxLeft);
  const maxTop = Math.max(MARGIN, view.height - MARGIN - size.height);
  const sides = [
    { side: "below" as const, top: anchor.top + anchor.height + GAP },
    { side: "above" as const, top: anchor.top - GAP - size.height },
  ];
  const fits = (top: number) => top >= MARGIN && top <= maxTop;
  const clear = (top: number) => !avoid.some((m) => overlaps({ left, top, ...size }, m));
  const best =
    sides.find((s) => fits(s.top) && clear(s.top)) ??
    sides.map((s) => ({ ...s, top: Math.min(Math.max(s.top, MARGIN), maxTop) })).find((s) => clear(s.top));
  return best ? { left, top: best.top, side: best.side } : null;
}
