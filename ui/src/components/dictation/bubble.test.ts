import { describe, expect, it } from "vitest";
import { bubbleSide, type Box } from "./bubble";

const box = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});
const bubble = { width: 340, height: 52 };

describe("bubbleSide", () => {
  it.each([
    // The home screen's goal box at 1000×600: the field above the row of its buttons.
    ["below, when above covers the goal field over the button", box(700, 300, 30, 30), box(400, 200, 380, 90), "below"],
    // The composer: the field beside the button, the conversation above.
    ["above, beside a field to its left", box(900, 540, 30, 30), box(300, 540, 580, 30), "above"],
    ["above, when the field is below the button", box(700, 300, 30, 30), box(400, 340, 380, 90), "above"],
    ["below, when above leaves the window", box(700, 20, 30, 30), box(100, 200, 300, 40), "below"],
    [
      "above, covering the field, rather than below out of the window",
      box(700, 560, 30, 30),
      box(400, 480, 380, 70),
      "above",
    ],
    ["above, when neither side fits a short window", box(700, 40, 30, 30), box(400, 0, 380, 100), "above"],
  ] as const)("%s", (_, button, field, side) => {
    const view = side === "above" && field.top === 0 ? 110 : 600;
    expect(bubbleSide(button, field, bubble, view)).toBe(side);
  });
});
