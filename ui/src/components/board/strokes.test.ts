import { describe, expect, it } from "vitest";
import {
  addStroke,
  clearStrokes,
  emptyHistory,
  exportFrame,
  finishStroke,
  HISTORY_LIMIT,
  keyCommand,
  outlinePath,
  pickTool,
  pointPressure,
  pressAction,
  redo,
  removeStrokes,
  sizeLabel,
  SIZES,
  stepSize,
  strokeBox,
  strokesUnder,
  undo,
  type BoardMode,
  type KeyInfo,
  type PressInfo,
  type Stroke,
} from "./strokes";

const stroke = (points: [number, number][], size = 4): Stroke =>
  finishStroke({ points: points.map(([x, y]) => [x, y, 0.5]), color: "ink", size, tool: "pen", simulate: true });

/** A stroke whose box is exactly the given rectangle (size 0: no growth). */
const boxed = (minX: number, minY: number, maxX: number, maxY: number): Stroke => ({
  points: [
    [minX, minY, 0.5],
    [maxX, maxY, 0.5],
  ],
  color: "ink",
  size: 0,
  tool: "pen",
  simulate: false,
  box: { minX, minY, maxX, maxY },
});

describe("stroke geometry", () => {
  it("grows the box by 3.5 sizes", () => {
    expect(
      strokeBox(
        [
          [10, 20, 0.5],
          [30, 5, 0.5],
        ],
        2,
      ),
    ).toEqual({ minX: 3, minY: -2, maxX: 37, maxY: 27 });
  });

  it("joins the outline through midpoints, wrapping to the first point", () => {
    expect(outlinePath([[0, 0]])).toBe("");
    expect(
      outlinePath([
        [0, 0],
        [10, 0],
        [10, 10],
      ]),
    ).toBe("M0 0Q10 0 10 5Q10 10 5 5Z");
  });

  it("draws a tap without movement as a dot", () => {
    const dot = stroke([[50, 50]]);
    expect(dot.path).toMatch(/^M.*Z$/);
    expect(dot.box).toEqual({ minX: 36, minY: 36, maxX: 64, maxY: 64 });
  });
});

describe("history", () => {
  const a = stroke([[0, 0]]);
  const b = stroke([[100, 100]]);

  it("undoes and redoes, a new stroke dropping the redo stack", () => {
    let h = addStroke(addStroke(emptyHistory(), a), b);
    h = undo(h);
    expect(h.strokes).toEqual([a]);
    expect(redo(h).strokes).toEqual([a, b]);
    h = addStroke(h, b);
    expect(h.redo).toEqual([]);
    const bottom = undo(undo(h));
    expect(bottom.strokes).toEqual([]);
    expect(undo(bottom)).toBe(bottom); // nothing more to undo
  });

  it("keeps at most 200 snapshots, dropping the oldest", () => {
    let h = emptyHistory();
    for (let i = 0; i < HISTORY_LIMIT + 5; i++) h = addStroke(h, a);
    expect(h.undo.length).toBe(HISTORY_LIMIT);
    expect(h.undo[0].length).toBe(5);
  });

  it("clears only a board with strokes", () => {
    const empty = emptyHistory();
    expect(clearStrokes(empty)).toBe(empty);
    const h = clearStrokes(addStroke(empty, a));
    expect([h.strokes, h.undo.length]).toEqual([[], 2]);
  });

  it("snapshots an erasing gesture once, and not at all over empty space", () => {
    const h = addStroke(addStroke(emptyHistory(), a), b);
    expect(removeStrokes(h, strokesUnder(h.strokes, 500, 500), true)).toBe(h);
    const first = removeStrokes(h, strokesUnder(h.strokes, 1, 1), true);
    const second = removeStrokes(first, strokesUnder(first.strokes, 101, 99), false);
    expect(second.strokes).toEqual([]);
    expect(second.undo.length).toBe(h.undo.length + 1);
    expect(undo(second).strokes).toEqual([a, b]);
  });

  it("erases within 10 + size of a point inside the grown box", () => {
    const s = stroke(
      [
        [0, 0],
        [100, 0],
      ],
      4,
    );
    expect(strokesUnder([s], 50, 0).size).toBe(0); // between the points
    expect(strokesUnder([s], 100, 13.9).size).toBe(1);
    expect(strokesUnder([s], 100, 14.1).size).toBe(0);
  });
});

describe("pointer presses", () => {
  const mode = (over: Partial<BoardMode> = {}): BoardMode => ({
    tool: "pen",
    spaceHeld: false,
    penOnly: false,
    penSeen: false,
    ...over,
  });
  const press = (over: Partial<PressInfo> = {}): PressInfo => ({
    button: 0,
    buttons: 1,
    pointerType: "mouse",
    shiftKey: false,
    ...over,
  });

  it.each<[string, Partial<PressInfo>, Partial<BoardMode>, string | null]>([
    ["mouse draws", {}, {}, "draw"],
    ["touch draws before any pen", { pointerType: "touch" }, {}, "draw"],
    ["touch pans once a pen was seen", { pointerType: "touch" }, { penSeen: true }, "pan"],
    ["touch pans when pen-only", { pointerType: "touch" }, { penOnly: true }, "pan"],
    ["middle button pans", { button: 1, buttons: 4 }, {}, "pan"],
    ["hand tool pans", {}, { tool: "hand" }, "pan"],
    ["Space held pans", { pointerType: "pen" }, { spaceHeld: true }, "pan"],
    ["Shift with a mouse pans", { shiftKey: true }, {}, "pan"],
    ["Shift with a pen draws", { shiftKey: true, pointerType: "pen" }, {}, "draw"],
    ["right button does nothing", { button: 2, buttons: 2 }, {}, null],
    ["the pen's eraser button erases", { button: 5, buttons: 32, pointerType: "pen" }, {}, "erase"],
    ["the eraser bit erases", { pointerType: "pen", buttons: 33 }, {}, "erase"],
    ["eraser tool erases", {}, { tool: "eraser" }, "erase"],
  ])("%s", (_, p, m, expected) => {
    expect(pressAction(press(p), mode(m))).toBe(expected);
  });

  it("takes a pen's pressure only with pressure on", () => {
    expect([
      pointPressure("pen", 0.01, true),
      pointPressure("pen", 0.8, true),
      pointPressure("pen", 0.8, false),
      pointPressure("mouse", 0, true),
    ]).toEqual([0.05, 0.8, 0.5, 0.5]);
  });
});

describe("tools and keys", () => {
  it("toggles the eraser back to the tool before it", () => {
    expect(pickTool("highlighter", "pen", "eraser")).toEqual({ tool: "eraser", previous: "highlighter" });
    expect(pickTool("eraser", "highlighter", "eraser")).toEqual({ tool: "highlighter", previous: "eraser" });
    expect(pickTool("eraser", "eraser", "eraser").tool).toBe("pen");
  });

  it("steps sizes, an odd stored size from the middle", () => {
    expect([stepSize(2.5, -1), stepSize(2.5, 1), stepSize(7, 1), stepSize(5, -1), stepSize(5, 1)]).toEqual([
      2.5, 4, 7, 2.5, 7,
    ]);
  });

  it("names the sizes with a decimal comma", () => {
    expect(SIZES.map(sizeLabel)).toEqual(["Espessura 2,5", "Espessura 4", "Espessura 7"]);
  });

  const key = (k: string, over: Partial<KeyInfo> = {}): KeyInfo => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    ...over,
  });
  it.each<[string, KeyInfo, unknown]>([
    ["Ctrl+Z", key("z", { ctrlKey: true }), { type: "undo" }],
    ["Cmd+Shift+Z", key("Z", { metaKey: true, shiftKey: true }), { type: "redo" }],
    ["Ctrl+Y", key("y", { ctrlKey: true }), { type: "redo" }],
    ["Ctrl+C is left alone", key("c", { ctrlKey: true }), null],
    ["Alt+P is left alone", key("p", { altKey: true }), null],
    ["B", key("b"), { type: "tool", tool: "pen" }],
    ["M", key("M", { shiftKey: true }), { type: "tool", tool: "highlighter" }],
    ["E", key("e"), { type: "tool", tool: "eraser" }],
    ["H", key("h"), { type: "tool", tool: "hand" }],
    ["3", key("3"), { type: "colour", index: 2 }],
    ["5", key("5"), null],
    ["repeated ]", key("]", { repeat: true }), { type: "larger" }],
    ["repeated G", key("g", { repeat: true }), null],
    ["Shift+Delete", key("Delete", { shiftKey: true }), { type: "clear" }],
    ["Delete alone", key("Delete"), null],
  ])("%s", (_, k, expected) => {
    expect(keyCommand(k)).toEqual(expected);
  });
});

describe("exportFrame", () => {
  it.each<[string, Stroke[], object | null]>([
    ["an empty board has no picture", [], null],
    ["a small drawing doubles", [boxed(0, 0, 100, 50)], { x: -24, y: -24, scale: 2, width: 296, height: 196 }],
    [
      "a large one fits 1600 pixels",
      [boxed(0, 0, 2000, 1000)],
      { x: -24, y: -24, scale: 0.78125, width: 1600, height: 819 },
    ],
    [
      "the union of all strokes",
      [boxed(0, 0, 10, 10), boxed(-50, 40, -40, 60)],
      { x: -74, y: -24, scale: 2, width: 216, height: 216 },
    ],
  ])("%s", (_, strokes, expected) => {
    expect(exportFrame(strokes)).toEqual(expected);
  });
});
