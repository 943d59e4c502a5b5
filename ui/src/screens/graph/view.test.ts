import { describe, expect, it } from "vitest";
import { formatDay } from "../../lib/format";
import { createSim } from "./sim";
import {
  centredOn,
  clearOfCard,
  countsText,
  hitTest,
  ideaBox,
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

describe("the selected idea beside its card", () => {
  // The canvas of a 1000×600 window with the drawer open, and the card at its right.
  const [width, height] = [656, 490];
  const card = { left: 282, top: 14, right: 642, bottom: 400 };
  const at = (cx: number, cy: number, half = 20) => ({
    left: cx - half,
    top: cy - half,
    right: cx + half,
    bottom: cy + half,
  });
  const view = { panX: 0, panY: 0, zoom: 1 };

  it("boxes the circle with its ring, and the label above it while labels show", () => {
    // Degree 2: radius 6, the ring 3.5 outside it and 1 for half its line.
    expect(ideaBox(0, 0, 2, 80, view, width, height)).toEqual({ left: 288, top: 221, right: 368, bottom: 255.5 });
    expect(ideaBox(10, 0, 2, 80, { panX: 0, panY: 0, zoom: 0.5 }, width, height)).toEqual({
      left: 325.5,
      top: 237.5,
      right: 340.5,
      bottom: 252.5,
    });
  });

  it.each([
    ["left of the card, it stays", at(200, 200), "near", 0],
    ["below a short card, it stays", at(500, 440), "near", 0],
    ["under the card, it moves just past its edge", at(500, 200), "near", 266 - 520],
    ["within the gap, it moves past the gap too", at(260, 200), "near", 266 - 280],
    ["focused at the centre under the card, it goes to the middle of the room", at(328, 245), "centre", 133 - 328],
    ["too wide for the room, it is centred there", at(400, 200, 150), "near", 133 - 400],
  ] as const)("%s", (_, idea, how, shift) => {
    const moved = clearOfCard(view, idea, card, how);
    expect(moved.panX).toBe(shift);
    expect([moved.panY, moved.zoom]).toEqual([0, 1]);
    if (shift !== 0 && idea.right - idea.left <= 266) expect(idea.right + shift).toBeLessThanOrEqual(card.left - 16);
  });

  it("leaves a focused idea at the centre of a canvas wide enough for both", () => {
    const wide = { left: 602, top: 14, right: 962, bottom: 400 };
    expect(clearOfCard(view, ideaBox(0, 0, 2, 80, view, 976, 690), wide, "centre")).toBe(view);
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
