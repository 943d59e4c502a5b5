import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { drawFrame, type Frame } from "./draw";
import { createSim } from "./sim";

// A path that remembers its segments, and a context that records what is filled and
// stroked with which style and opacity.
class FakePath {
  segments: string[] = [];
  moveTo(x: number, y: number) {
    this.segments.push(`M${x},${y}`);
  }
  lineTo(x: number, y: number) {
    this.segments.push(`L${x},${y}`);
  }
  arc(x: number, y: number, r: number) {
    this.segments.push(`A${x},${y},${r}`);
  }
}

function fakeContext() {
  const ops: string[] = [];
  const ctx = {
    globalAlpha: 1,
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 1,
    font: "",
    textAlign: "",
    textBaseline: "",
    setTransform() {},
    clearRect() {},
    translate() {},
    scale() {},
    beginPath() {},
    arc(x: number, y: number, r: number) {
      ops.push(`ring ${x},${y},${r} ${ctx.strokeStyle}`);
    },
    stroke(p?: FakePath) {
      if (p && p.segments.length) ops.push(`stroke ${ctx.strokeStyle}@${ctx.globalAlpha} ${p.segments.join(" ")}`);
    },
    fill(p: FakePath) {
      ops.push(`fill ${ctx.fillStyle}@${ctx.globalAlpha} ${p.segments.filter((s) => s.startsWith("A")).join(" ")}`);
    },
    fillText(text: string, x: number, y: number) {
      ops.push(`text ${text}@${ctx.globalAlpha} ${x},${y} ${ctx.font}`);
    },
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, ops };
}

beforeAll(() => {
  (globalThis as { Path2D?: unknown }).Path2D = FakePath;
});
afterAll(() => {
  delete (globalThis as { Path2D?: unknown }).Path2D;
});

/** Three ideas a - b - c on a line, b selected; c filtered out. */
function frame(zoom: number, extra: Partial<Frame> = {}): Frame {
  const sim = createSim(
    [{ id: "a" }, { id: "b" }, { id: "c" }],
    [
      { src: "a", dst: "b" },
      { src: "b", dst: "c" },
      { src: "a", dst: "c" },
    ],
  );
  sim.x.set([0, 50, 100]);
  sim.y.set([0, 0, 0]);
  return {
    sim,
    view: { panX: 0, panY: 0, zoom },
    width: 800,
    height: 600,
    dpr: 1,
    palette: { text: "T", line: "L", muted: "M" },
    fills: ["F", "F", "M"],
    passes: Uint8Array.from([1, 1, 0]),
    labels: ["A", "B", "C"],
    selected: -1,
    hovered: -1,
    ...extra,
  };
}

describe("a frame", () => {
  it("fades what the filters leave out and marks the selected node's edges", () => {
    const { ctx, ops } = fakeContext();
    drawFrame(ctx, frame(1, { selected: 0 }));
    expect(ops.filter((o) => o.startsWith("stroke") || o.startsWith("fill") || o.startsWith("ring"))).toEqual([
      "stroke L@0.2 M50,0 L100,0",
      "stroke T@0.8 M0,0 L50,0 M0,0 L100,0",
      "fill F@1 A0,0,6 A50,0,6",
      "fill M@0.18 A100,0,6",
      "ring 0,0,9.5 T",
    ]);
  });

  it.each([
    [0.5, []],
    [0.55, []],
    // Faint labels first, so that the others stay readable over them.
    [1, ["text C@0.12 100,-12 12px", "text A@0.9 0,-12 12px", "text B@0.9 50,-12 12px"]],
    [2, ["text C@0.12 100,-12 6px", "text A@0.9 0,-12 6px", "text B@0.9 50,-12 6px"]],
  ])("at zoom %s writes the labels %j", (zoom, texts) => {
    const { ctx, ops } = fakeContext();
    drawFrame(ctx, frame(zoom));
    expect(ops.filter((o) => o.startsWith("text")).map((o) => o.replace(/px .*/, "px"))).toEqual(texts);
  });

  it("leaves out nodes, labels and edges far outside the canvas", () => {
    const { ctx, ops } = fakeContext();
    const f = frame(1);
    f.sim.x.set([5000, 5050, 0]);
    drawFrame(ctx, f);
    expect(ops.filter((o) => o.startsWith("text")).map((o) => o.split("@")[0])).toEqual(["text C"]);
    expect(ops.find((o) => o.startsWith("fill F"))).toBeUndefined();
    expect(ops.filter((o) => o.startsWith("stroke")).join()).not.toContain("5000,0 L5050");
  });
});
