import { describe, expect, it } from "vitest";
import { formatDay } from "../../lib/format";
import { createSim } from "./sim";
import {
  centredOn,
  countsText,
  hitTest,
  memoryClass,
  memoryLine,
  neighbours,
  nodeFill,
  passesFilters,
  subjectsOf,
  toGraph,
  zoomAt,
} from "./view";
import type { Session } from "../../api/commands";

describe("memory classes", () => {
  it.each([
    [1, "firm"],
    [0.9, "firm"],
    [0.8999, "fading"],
    [0.75, "fading"],
    [0.74, "weak"],
    [0, "weak"],
    [null, "weak"],
  ] as const)("recall %s is %s", (recall, cls) => {
    expect(memoryClass(recall)).toBe(cls);
  });

  it("fills a node missing from the recall map in the muted colour, a null recall in the weak one", () => {
    const recall = new Map<string, number | null>([
      ["a", 0.95],
      ["b", null],
    ]);
    expect(["a", "b", "c"].map((id) => nodeFill(recall, id, "MUTED"))).toEqual(["#e9e8e4", "#f07167", "MUTED"]);
  });
});

describe("counts", () => {
  it.each([
    [2, 1, "2 ideias · 1 ligação"],
    [1, 0, "1 ideia · 0 ligações"],
    [1200, 3400, "1.200 ideias · 3.400 ligações"],
  ])("%i ideas and %i links read %j", (nodes, edges, text) => expect(countsText(nodes, edges)).toBe(text));
});

describe("filters", () => {
  const subjectOf = new Map<string, string | null>([
    ["s1", "Física"],
    ["s2", null],
  ]);
  const node = { label: "Derivada", statement: "A taxa de VARIAÇÃO instantânea", session_id: "s1" };
  it.each([
    ["", "", true],
    ["Física", "", true],
    ["Química", "", false],
    ["", "variação", true],
    ["", "DERIV", true],
    ["", "integral", false],
    ["Física", "integral", false],
  ])("subject %j and highlight %j: %s", (subject, highlight, passes) => {
    expect(passesFilters(node, subjectOf, subject, highlight)).toBe(passes);
  });

  it("hides a node without a session under any subject", () => {
    expect(passesFilters({ ...node, session_id: null }, subjectOf, "Física", "")).toBe(false);
    expect(passesFilters({ ...node, session_id: "s2" }, subjectOf, "Física", "")).toBe(false);
  });

  it("lists subjects once, in pt-BR order", () => {
    const s = (subject: string | null) => ({ subject }) as Session;
    expect(subjectsOf([s("Química"), s(null), s("álgebra"), s("Física"), s("Química")])).toEqual([
      "álgebra",
      "Física",
      "Química",
    ]);
  });
});

describe("view transform", () => {
  it("zooms about the pointer and clamps to 0.15 through 4", () => {
    const view = { panX: 30, panY: -20, zoom: 1 };
    const before = toGraph(view, 800, 600, 500, 200);
    const zoomed = zoomAt(view, -200, 800, 600, 500, 200);
    expect(zoomed.zoom).toBeCloseTo(Math.exp(0.3), 12);
    const after = toGraph(zoomed, 800, 600, 500, 200);
    expect(after[0]).toBeCloseTo(before[0], 9);
    expect(after[1]).toBeCloseTo(before[1], 9);
    expect(zoomAt(view, 1e5, 800, 600, 0, 0).zoom).toBe(0.15);
    expect(zoomAt(view, -1e5, 800, 600, 0, 0).zoom).toBe(4);
  });

  it("centres a point: pan is minus the position times the zoom", () => {
    const v = centredOn(10, -4, 2);
    expect(v).toEqual({ panX: -20, panY: 8, zoom: 2 });
    expect(toGraph(v, 800, 600, 400, 300)).toEqual([10, -4]);
  });

  it("hits the nearest node within 14 / zoom", () => {
    const sim = createSim([{ id: "a" }, { id: "b" }], []);
    sim.x.set([0, 20]);
    sim.y.set([0, 0]);
    expect(hitTest(sim, 12, 0, 1)).toBe(1);
    expect(hitTest(sim, 8, 0, 1)).toBe(0);
    expect(hitTest(sim, 0, 15, 1)).toBe(-1);
    expect(hitTest(sim, 0, 15, 0.5)).toBe(0);
  });
});

describe("detail card", () => {
  const now = Date.UTC(2026, 5, 10, 12);
  it.each([
    [{ recall: 0.934, due: now - 1 }, "firm", "Firme · 93% de chance de lembrar · revisão pendente"],
    [
      { recall: 0.8, due: now + 3 * 86_400_000 },
      "fading",
      `Enfraquecendo · 80% de chance de lembrar · próxima revisão em ${formatDay(now + 3 * 86_400_000)}`,
    ],
    [{ recall: null, due: now }, "weak", "Precisa revisar · 0% de chance de lembrar · revisão pendente"],
  ] as const)("memory line of %j", (card, cls, text) => {
    expect(memoryLine(card, now)).toEqual({ cls, text });
  });

  it("finds premises and the ideas resting on a node", () => {
    const mk = (id: string) => ({ id, label: id, statement: "", session_id: null, created_at: 0 });
    const byId = new Map(["a", "b", "c"].map((id) => [id, mk(id)]));
    const edges = [
      { src: "a", dst: "b" },
      { src: "b", dst: "c" },
      { src: "gone", dst: "b" },
    ];
    const { from, to } = neighbours("b", edges, byId);
    expect([from.map((n) => n.id), to.map((n) => n.id)]).toEqual([["a"], ["c"]]);
  });
});
