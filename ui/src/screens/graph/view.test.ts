import { describe, expect, it } from "vitest";
import { formatDay } from "../../lib/format";
import { createSim } from "./sim";
import {
  cardBox,
  centredOn,
  countsText,
  FIT_ZOOM,
  hitTest,
  ideaBox,
  memoryClass,
  memoryLine,
  neighbours,
  nodeFill,
  passesFilters,
  placeCard,
  subjectsOf,
  toGraph,
  zoomAt,
  type Box,
  type Corner,
  type Idea,
  type Scene,
  type View,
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

describe("the selected idea, its neighbours and its card", () => {
  // The canvas of a 1000×600 window with the drawer open, its legend at the bottom left, and a
  // card that has its detail (300 high) or is still short (150).
  const [width, height] = [656, 490];
  const legend = { left: 16, top: 444, right: 318, bottom: 476 };
  const view = { panX: 0, panY: 0, zoom: 1 };
  const none = { x: [], y: [] };
  // Graph point (x, y) shows at (328 + x, 245 + y) in the view above.
  const idea = (x: number, y: number, label = 60, degree = 2): Idea => ({ x, y, degree, label });
  const scene = (selected: Idea, neighbours: Idea[], more: Partial<Scene> = {}): Scene => ({
    width,
    height,
    card: { width: 360, height: 300 },
    corner: "top-right",
    legend,
    selected,
    neighbours,
    points: none,
    ...more,
  });

  /** Whether `box` shows whole on the canvas, clear of the card and the legend. */
  function inSight(shown: Box, s: Scene, corner: Corner): boolean {
    // Within a millionth of a pixel: the arithmetic of the placement is not exact.
    const box = {
      left: shown.left + 1e-6,
      top: shown.top + 1e-6,
      right: shown.right - 1e-6,
      bottom: shown.bottom - 1e-6,
    };
    const card = cardBox(corner, s.card, s.width, s.height);
    const apart = (o: Box, gap: number) =>
      box.right <= o.left - gap || o.right + gap <= box.left || box.bottom <= o.top - gap || o.bottom + gap <= box.top;
    const on = box.left >= 8 && box.top >= 8 && box.right <= s.width - 8 && box.bottom <= s.height - 8;
    return on && apart(card, 16) && (!s.legend || apart(s.legend, 8));
  }

  it("boxes the circle with its ring, and the label above it while labels show", () => {
    // Degree 2: radius 6, the ring 3.5 outside it and 1 for half its line.
    expect(ideaBox(idea(0, 0, 80), view, width, height)).toEqual({ left: 288, top: 221, right: 368, bottom: 255.5 });
    // Zoomed in, the label keeps its 12-pixel type; zoomed out below 1 it shrinks with the view.
    expect(ideaBox(idea(0, 0, 80), { ...view, zoom: 2 }, width, height)).toEqual({
      left: 288,
      top: 209,
      right: 368,
      bottom: 261.5,
    });
    expect(ideaBox(idea(0, 0, 80), { ...view, zoom: 0.8 }, width, height)).toEqual({
      left: 296,
      top: 225.8,
      right: 360,
      bottom: 254.3,
    });
    // Below the label zoom only the circle shows.
    expect(ideaBox(idea(10, 0, 80), { ...view, zoom: 0.5 }, width, height)).toEqual({
      left: 325.5,
      top: 237.5,
      right: 340.5,
      bottom: 252.5,
    });
  });

  // Each case: the scene, how the idea was chosen, the corner the card goes to, and how the view
  // moves (null: any move that keeps everything in sight).
  const cases: [string, Scene, "near" | "centre", Corner, [number, number, number] | null][] = [
    [
      "a neighbourhood left of the card stays put",
      scene(idea(-150, 0), [idea(-220, 40)]),
      "near",
      "top-right",
      [0, 0, 1],
    ],
    // "Base e expoente" ran under the drawer: its label began 30 pixels left of the canvas.
    [
      "a neighbour's label past the canvas's left edge comes back just inside it",
      scene(idea(-250, -100), [idea(-298, -60, 120)]),
      "near",
      "top-right",
      [38, 0, 1],
    ],
    [
      "ideas under the card at the right, with the left free: the card goes to the top left, nothing moves",
      scene(idea(200, -60), [idea(250, 0), idea(150, 20)]),
      "near",
      "top-left",
      [0, 0, 1],
    ],
    [
      "the same under a card tall enough to reach the legend at the top left: the ideas move left instead",
      scene(idea(200, -60), [idea(250, 0), idea(150, 20)], { card: { width: 360, height: 440 } }),
      "near",
      "top-right",
      null,
    ],
    [
      "ideas at the top, below a short card's reach: the card goes to the bottom right, clear of the legend",
      scene(idea(40, -180), [idea(250, -200), idea(-200, -190)], { card: { width: 360, height: 150 }, width: 940 }),
      "near",
      "bottom-right",
      [0, 0, 1],
    ],
    [
      "the same in a canvas so narrow that the card there would cover the legend's end: the ideas move",
      scene(idea(40, -180), [idea(250, -200), idea(-200, -190)], { card: { width: 360, height: 150 } }),
      "near",
      "top-right",
      null,
    ],
    [
      "a neighbour under the legend comes up past it",
      scene(idea(-200, 130), [idea(-230, 200)]),
      "near",
      "top-right",
      [0, -(245 + 200 + 10.5 - (444 - 8)), 1],
    ],
    [
      "a neighbourhood too wide for any room at this zoom: the view zooms out about the idea",
      scene(idea(0, 0, 60, 4), [idea(-160, 0), idea(160, 0), idea(0, 150)]),
      "near",
      "top-right",
      null,
    ],
  ];
  it.each(cases)("%s", (_, s, how, corner, move) => {
    const placed = placeCard(view, s, how);
    expect(placed.corner).toBe(corner);
    if (move) expect([placed.view.panX, placed.view.panY, placed.view.zoom]).toEqual(move);
    for (const i of [s.selected, ...s.neighbours])
      expect(inSight(ideaBox(i, placed.view, s.width, s.height), s, placed.corner), JSON.stringify(i)).toBe(true);
  });

  it("puts a focused neighbourhood in the middle of the room, and zooms no further out than it must", () => {
    // Focused at the centre, under a tall card: the room left of it (8 to 266) is nearer than
    // the room right of a card at the top left.
    const focused = scene(idea(0, 0), [idea(50, 30), idea(-70, 30)], { card: { width: 360, height: 440 } });
    const placed = placeCard(view, focused, "centre");
    expect(placed.corner).toBe("top-right");
    const group = [focused.selected, ...focused.neighbours].map((i) => ideaBox(i, placed.view, width, height));
    const [left, right] = [Math.min(...group.map((b) => b.left)), Math.max(...group.map((b) => b.right))];
    expect((left + right) / 2).toBeCloseTo((8 + 266) / 2, 6);
    expect([placed.view.panY, placed.view.zoom]).toEqual([0, 1]);
    for (const b of group) expect(inSight(b, focused, placed.corner)).toBe(true);
    // Too wide for a room beside the card, it goes below it instead: to the middle of the stretch
    // between the card's gap (230) and the legend's (436).
    const below = scene(idea(100, 0), [idea(-150, 0), idea(250, 0)], { card: { width: 360, height: 200 } });
    const down = placeCard(view, below, "centre");
    expect(down.corner).toBe("top-right");
    const shown = [below.selected, ...below.neighbours].map((i) => ideaBox(i, down.view, width, height));
    const [top, bottom] = [Math.min(...shown.map((b) => b.top)), Math.max(...shown.map((b) => b.bottom))];
    expect((top + bottom) / 2).toBeCloseTo((230 + 436) / 2, 6);
    expect([down.view.panX, down.view.zoom]).toEqual([0, 1]);

    const wide = scene(idea(0, 0, 60, 4), [idea(-160, 0), idea(160, 0), idea(0, 150)]);
    const zoom = placeCard(view, wide, "near").view.zoom;
    expect(zoom).toBeGreaterThanOrEqual(FIT_ZOOM);
    expect(zoom).toBeLessThan(1);
    // One step less far out leaves no room anywhere: it would have been taken.
    const closer = placeCard({ ...view, zoom: zoom / 0.9 }, { ...wide }, "near");
    expect(closer.view.zoom).toBeLessThan(zoom / 0.9);
  });

  it("leaves a focused idea at the centre of a canvas wide enough for it and its card", () => {
    const wide = { ...scene(idea(0, 0, 80), [idea(60, 20)]), width: 976, height: 690, legend: null };
    expect(placeCard(view, wide, "centre")).toEqual({ corner: "top-right", view });
  });

  it("of the corners that need no move, takes the one covering the fewest other ideas", () => {
    // Ideas in the middle, clear of a small card at any corner; three more ideas under it at the
    // top right, two at the bottom right, none at the top left.
    const s = scene(idea(0, 60), [idea(50, 100)], {
      card: { width: 200, height: 150 },
      points: { x: [200, 220, 240, 250, 270], y: [-180, -170, -160, 150, 160] },
    });
    expect(placeCard(view, s, "near")).toEqual({ corner: "top-left", view });
    // Standing at the top left, it stays there rather than cover more.
    expect(placeCard(view, { ...s, corner: "top-left" }, "near").corner).toBe("top-left");
    // With nothing under either, it stays where it stands.
    expect(placeCard(view, { ...s, points: none, corner: "top-left" }, "near").corner).toBe("top-left");
    expect(placeCard(view, { ...s, points: none }, "near").corner).toBe("top-right");
  });

  it("keeps the selected idea in sight when its neighbours cannot all be", () => {
    // Neighbours 1,400 apart, farther than the canvas is wide even at the farthest zoom: the
    // idea shows with its near neighbour and one far one, zoomed out just enough for that.
    const spread = scene(idea(0, 0), [idea(-700, 0), idea(700, 0), idea(-40, 20)]);
    const placed = placeCard(view, spread, "near");
    const shows = (v: View) => (i: Idea) => inSight(ideaBox(i, v, width, height), spread, placed.corner);
    expect(shows(placed.view)(spread.selected)).toBe(true);
    expect(spread.neighbours.map(shows(placed.view))).toEqual([true, false, true]);
    expect(placed.view.zoom).toBeLessThan(1);
    expect(placed.view.zoom).toBeGreaterThan(FIT_ZOOM);
    // A label wider than the canvas even at the farthest zoom: the idea's circle shows in the
    // middle of the room left of the card, the nearest.
    const long = scene(idea(0, 0, 2000), []);
    const dot = placeCard(view, long, "near");
    expect([dot.corner, dot.view]).toEqual(["top-right", { panX: (8 + 266) / 2 - 328, panY: 0, zoom: 1 }]);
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
