// The page viewer's rules that need no page: its zoom steps and what the page field accepts.

/** The zoom steps; the viewer starts at 1. */
export const ZOOM_STEPS = [0.75, 1, 1.25, 1.5, 2, 2.5] as const;

/** The page typed into the page field, or null when it is not a whole number; the viewer clamps it. */
export function pageFromField(text: string): number | null {
  const t = text.trim();
  return /^[+-]?\d+$/.test(t) ? Number(t) : null;
}
