// Where the microphone's status bubble opens: above its button, unless there it would cover
// the field's text (the goal box holds its field above its buttons) or leave the window, and
// below it would not. Pure, so it is tested alone.

/** A box in window pixels. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export type BubbleSide = "above" | "below";

/** Pixels between the button and the bubble (dictation.css). */
const GAP = 8;

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * `button` and `field` are their boxes, `bubble` the bubble's size and `viewHeight` the
 * window's; the bubble's right edge is the button's. The first side, above then below, that
 * stays in the window without covering the field; else the first in the window (a message cut
 * off by the window's edge helps nobody); else above.
 */
export function bubbleSide(
  button: Box,
  field: Box,
  bubble: { width: number; height: number },
  viewHeight: number,
): BubbleSide {
  const sides = (["above", "below"] as const).map((side) => {
    const top = side === "above" ? button.top - GAP - bubble.height : button.bottom + GAP;
    const box = { left: button.right - bubble.width, top, right: button.right, bottom: top + bubble.height };
    return { side, fits: box.top >= 0 && box.bottom <= viewHeight, clear: !overlaps(box, field) };
  });
  const best = sides.find((s) => s.fits && s.clear) ?? sides.find((s) => s.fits) ?? sides[0];
  return best.side;
}
