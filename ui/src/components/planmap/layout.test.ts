import { describe, expect, it } from "vitest";
import type { LessonPlan, PlanNode } from "../../tutor/protocol";
import {
  drawnPlan,
  stepsNotDrawn,
  edgePath,
  layoutPlan,
  lineY,
  MAX_PLAN_NODES,
  PANEL_NODE_H,
  planProgress,
  statusLabel,
  wrapLabel,
  zoomAbout,
  wheelFactor,
} from "./layout";

const plan = (...nodes: PlanNode[]): LessonPlan => ({ goal: "g", nodes });
const n = (id: string, deps?: string[], status = "todo"): PlanNode => ({ id, label: id, status, deps });

/** Node ids per row, top to bottom. */
function rows(p: LessonPlan, h = 40) {
  const { positions } = layoutPlan(p, h);
  const byY = new Map<number, string[]>();
  for (const [id, pos] of positions) byY.set(pos.y, [...(byY.get(pos.y) ?? []), id]);
  return [...byY.entries()].sort((a, b) => a[0] - b[0]).map(([, ids]) => ids);
}

describe("layoutPlan", () => {
  it.each<[string, LessonPlan, string[][]]>([
    ["steps without deps share one row", plan(n("a"), n("b"), n("c")), [["a", "b", "c"]]],
    ["a diamond", plan(n("a"), n("b", ["a"]), n("c", ["a"]), n("d", ["b", "c"])), [["a"], ["b", "c"], ["d"]]],
    ["a missing dep neither deepens nor draws", plan(n("a"), n("b", ["zzz"])), [["a", "b"]]],
    ["a cycle ends: the dep met again is a root", plan(n("a", ["b"]), n("b", ["a"])), [["b"], ["a"]]],
    ["the longest chain decides the depth", plan(n("a"), n("b", ["a"]), n("c", ["a", "b"])), [["a"], ["b"], ["c"]]],
  ])("%s", (_, p, expected) => {
    expect(rows(p)).toEqual(expected);
  });

  it("centres narrower rows and sizes the drawing by the widest", () => {
    const l = layoutPlan(plan(n("a"), n("b", ["a"]), n("c", ["a"]), n("d", ["a"])), 40);
    // Widest row 3: 3·132 + 2·14 = 424 wide; two rows: 2·74 − 34 high.
    expect([l.width, l.height]).toEqual([424, 114]);
    expect(l.positions.get("a")).toEqual({ x: 146, y: 0 });
    expect(l.positions.get("b")).toEqual({ x: 0, y: 74 });
    expect(l.positions.get("d")).toEqual({ x: 292, y: 74 });
    expect(layoutPlan(plan(n("a")), 66).height).toBe(66);
  });

  it("keys edges dep>node, only between nodes of the plan", () => {
    const l = layoutPlan(plan(n("a"), n("b", ["a", "ghost"]), n("c", ["b"])), 40);
    expect(l.edges.map((e) => e.key)).toEqual(["a>b", "b>c"]);
    expect(edgePath(l.edges[0], 40)).toBe("M66 40C66 56 66 56 66 72");
  });
});

describe("wrapLabel", () => {
  it.each<[string, number, string[]]>([
    ["Introdução aos limites laterais e infinitos", 2, ["Introdução aos", "limites laterais …"]],
    ["Introdução aos limites laterais e infinitos", 4, ["Introdução aos", "limites laterais e", "infinitos"]],
    ["Taxa de variação", 2, ["Taxa de variação"]],
    ["Eletromagnetismoquântico extra", 2, ["Eletromagnetismoquântico", "extra"]],
    ["  espaços   demais  ", 2, ["espaços demais"]],
  ])("%j in %i lines", (label, lines, expected) => {
    expect(wrapLabel(label, lines)).toEqual(expected);
  });

  it("centres the lines vertically", () => {
    expect([lineY(40, 0, 1), lineY(40, 0, 2), lineY(40, 1, 2)]).toEqual([24, 17.5, 30.5]);
  });
});

describe("progress and labels", () => {
  it("counts done and known steps", () => {
    const p = plan(n("a", [], "known"), n("b", [], "known"), n("c", [], "done"), n("d"), n("e"), n("f"));
    expect(planProgress(p)).toBe(50);
    expect(planProgress(plan())).toBe(0);
    expect(planProgress(null)).toBe(0);
  });

  it("names statuses, an unknown one as written", () => {
    expect(["known", "current", "done", "todo", "revisar"].map(statusLabel)).toEqual([
      "já sabe",
      "agora",
      "aprendido",
      "a fazer",
      "revisar",
    ]);
  });
});

describe("zoom", () => {
  it("keeps the point under the pointer and the scale in 0.5..4", () => {
    const t = zoomAbout({ x: 10, y: 20, k: 1 }, 2, 110, 220);
    expect(t).toEqual({ x: -90, y: -180, k: 2 });
    // The drawing point under (110, 220) is the same before and after.
    expect([(110 - t.x) / t.k, (220 - t.y) / t.k]).toEqual([100, 200]);
    expect(zoomAbout({ x: 0, y: 0, k: 3 }, 10, 0, 0).k).toBe(4);
    expect(zoomAbout({ x: 0, y: 0, k: 0.6 }, 0.1, 0, 0).k).toBe(0.5);
  });

  it("zooms faster for a pinch than for a wheel", () => {
    expect(wheelFactor(-100, true)).toBeCloseTo(Math.E, 10);
    expect(wheelFactor(100, false)).toBeCloseTo(Math.exp(-0.18), 10);
  });
});

describe("a plan larger than the map draws", () => {
  it("draws its first steps, with the edges between them", () => {
    const nodes = Array.from({ length: 10_000 }, (_, i) => ({
      id: `n${i}`,
      label: `Passo ${i}`,
      deps: i > 0 ? [`n${i - 1}`] : [],
    }));
    const drawn = drawnPlan({ goal: "g", nodes });
    expect(drawn.nodes).toHaveLength(MAX_PLAN_NODES);
    expect(drawn.nodes[0]).toBe(nodes[0]);
    const layout = layoutPlan(drawn, PANEL_NODE_H);
    expect(layout.positions.size).toBe(MAX_PLAN_NODES);
    expect(layout.edges).toHaveLength(MAX_PLAN_NODES - 1);
  });

  it.each<[string, LessonPlan | null, number]>([
    ["within the bound", { goal: "", nodes: [{ id: "a" }] }, 0],
    ["past what the map draws", { goal: "", nodes: Array.from({ length: 250 }, (_, i) => ({ id: `${i}` })) }, 50],
    ["with steps left out of the plan", { goal: "", nodes: [{ id: "a" }], omitted: 99_800 }, 99_800],
    ["with both", { goal: "", nodes: Array.from({ length: 201 }, (_, i) => ({ id: `${i}` })), omitted: 9 }, 10],
    ["none", null, 0],
  ])("counts the steps it does not draw: %s", (_, plan, count) => {
    expect(stepsNotDrawn(plan)).toBe(count);
  });

  it("ignores dependencies that are not a list of ids", () => {
    const plan = {
      goal: "",
      nodes: [{ id: "a" }, { id: "b", deps: "a" }, { id: "c", deps: 5 }],
    } as unknown as LessonPlan;
    expect(layoutPlan(plan, PANEL_NODE_H).edges).toEqual([]);
  });
});
