import { describe, expect, it } from "vitest";
import { placeTip, TIP_CHARS, tipText, type Box } from "./placement";

const view = { width: 1000, height: 600 };
const tip = { width: 200, height: 30 };
const box = (left: number, top: number, width = 40, height = 30): Box => ({ left, top, width, height });

describe("placeTip", () => {
  it.each([
    ["below, centred on the element", box(400, 100), [], { left: 320, top: 136, side: "below" }],
    ["above when below leaves the window", box(400, 560), [], { left: 320, top: 524, side: "above" }],
    ["clamped at the right edge", box(950, 560), [], { left: 794, top: 524, side: "above" }],
    ["clamped at the left edge", box(0, 100), [], { left: 6, top: 136, side: "below" }],
    [
      "above when below covers an open menu",
      box(400, 300),
      [box(380, 330, 220, 120)],
      { left: 320, top: 264, side: "above" },
    ],
    [
      "below when above covers an open menu",
      box(400, 300),
      [box(380, 200, 220, 95)],
      { left: 320, top: 336, side: "below" },
    ],
    ["inside a window too short for both sides", box(400, 10, 40, 580), [], { left: 320, top: 564, side: "below" }],
  ] as const)("%s", (_, anchor, avoid, want) => {
    expect(placeTip(anchor, tip, view, [...avoid])).toEqual(want);
  });

  it("shows nothing when every side covers a menu", () => {
    expect(placeTip(box(400, 300), tip, view, [box(300, 330, 400, 200), box(300, 200, 400, 95)])).toBeNull();
  });

  it("stays inside a window narrower than the tooltip", () => {
    const p = placeTip(box(50, 100), { width: 400, height: 30 }, { width: 300, height: 600 })!;
    expect(p.left).toBe(6);
  });
});

describe("tipText", () => {
  const goal = "Quero entender derivadas e integrais para a prova de cálculo. ".repeat(40);
  it.each([
    [
      "a short title, as it is",
      "Enviar (Enter; Shift+Enter quebra a linha)",
      "Enviar (Enter; Shift+Enter quebra a linha)",
    ],
    ["a title of the most characters, whole", "a".repeat(TIP_CHARS), "a".repeat(TIP_CHARS)],
    ["a long goal, cut at a word", goal, goal.slice(0, goal.lastIndexOf(" ", TIP_CHARS - 2)) + "…"],
    ["one long word, cut where it must", "x".repeat(5000), "x".repeat(TIP_CHARS - 1) + "…"],
    // Characters, not UTF-16 units: a pair is never split.
    ["emoji, whole", "🙂".repeat(TIP_CHARS + 10), "🙂".repeat(TIP_CHARS - 1) + "…"],
  ])("%s", (_, title, want) => {
    const text = tipText(title);
    expect(text).toBe(want);
    expect(Array.from(text).length).toBeLessThanOrEqual(TIP_CHARS);
  });
});
