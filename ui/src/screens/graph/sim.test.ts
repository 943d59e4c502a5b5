import { describe, expect, it } from "vitest";
import { createSim, isWarm, repelAllPairs, repelByGrid, seededRandom, step, wake, type Sim } from "./sim";

const nodes = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `n${i}` }));

/** A layout with the given positions, at temperature 1 and at rest. */
function placed(points: [number, number][], edges: [number, number][] = []): Sim {
  const sim = createSim(
    nodes(points.length),
    edges.map(([a, b]) => ({ src: `n${a}`, dst: `n${b}` })),
  );
  points.forEach(([px, py], i) => {
    sim.x[i] = px;
    sim.y[i] = py;
  });
  return sim;
}

const never = () => {
  throw new Error("no randomness expected");
};

describe("first layout", () => {
  it("puts node i on the golden-angle spiral, at rest, and counts degrees from the edges", () => {
    const sim = createSim(nodes(3), [
      { src: "n0", dst: "n1" },
      { src: "n0", dst: "n2" },
      { src: "n0", dst: "gone" },
    ]);
    expect(sim.x[0]).toBeCloseTo(12, 9);
    expect(sim.y[0]).toBeCloseTo(0, 9);
    expect(sim.x[2]).toBeCloseTo(12 * Math.sqrt(3) * Math.cos(2 * 2.39996), 9);
    expect(sim.y[2]).toBeCloseTo(12 * Math.sqrt(3) * Math.sin(2 * 2.39996), 9);
    expect([...sim.degree]).toEqual([2, 1, 1]);
    expect([...sim.links]).toEqual([0, 1, 0, 2]);
    expect([...sim.vx, ...sim.vy]).toEqual([0, 0, 0, 0, 0, 0]);
    expect(sim.temperature).toBe(1);
  });
});

describe("one step", () => {
  // Each row: positions, links, and the velocities after one step at temperature 1.
  const cases: { name: string; points: [number, number][]; edges?: [number, number][]; v: [number, number][] }[] = [
    {
      // Repulsion 900/d² = 9 along dx (±100 → ±900·... per unit), then centring and damping.
      name: "two bodies 100 apart push each other away",
      points: [
        [50, 0],
        [-50, 0],
      ],
      v: [
        [(100 * (900 / 10000) - 0.004 * 50) * 0.6, 0],
        [(-100 * (900 / 10000) + 0.004 * 50) * 0.6, 0],
      ],
    },
    {
      name: "bodies farther than 500 apart do not push",
      points: [
        [300, 0],
        [-300, 0],
      ],
      v: [
        [-0.004 * 300 * 0.6, 0],
        [0.004 * 300 * 0.6, 0],
      ],
    },
    {
      // 100 apart with a link: repulsion 9 out, spring (100-70)/100·0.08·100 = 2.4 in.
      name: "a link longer than 70 pulls its ends together",
      points: [
        [50, 0],
        [-50, 0],
      ],
      edges: [[0, 1]],
      v: [
        [(9 - 2.4 - 0.2) * 0.6, 0],
        [(-9 + 2.4 + 0.2) * 0.6, 0],
      ],
    },
  ];
  it.each(cases)("$name", ({ points, edges, v }) => {
    const sim = placed(points, edges);
    step(sim, never);
    v.forEach(([ex, ey], i) => {
      expect(sim.vx[i]).toBeCloseTo(ex, 9);
      expect(sim.vy[i]).toBeCloseTo(ey, 9);
      expect(sim.x[i]).toBeCloseTo(points[i][0] + ex, 9);
      expect(sim.y[i]).toBeCloseTo(points[i][1] + ey, 9);
    });
    expect(sim.temperature).toBeCloseTo(0.985, 12);
  });

  it("pushes two bodies on one point apart with the seeded jitter", () => {
    const a = placed([
      [5, 5],
      [5, 5],
    ]);
    const b = placed([
      [5, 5],
      [5, 5],
    ]);
    step(a, seededRandom(7));
    step(b, seededRandom(7));
    expect(a.x[0]).not.toBe(a.x[1]);
    expect(a.x[0] - a.x[1]).toBeCloseTo(-(a.x[1] - a.x[0]), 12);
    // The same seed gives the same layout.
    expect([...a.x, ...a.y]).toEqual([...b.x, ...b.y]);
  });

  it("leaves the dragged body where the pointer put it", () => {
    const sim = placed([
      [50, 0],
      [-50, 0],
    ]);
    sim.dragged = 0;
    step(sim, never);
    expect([sim.x[0], sim.y[0], sim.vx[0], sim.vy[0]]).toEqual([50, 0, 0, 0]);
    expect(sim.x[1]).toBeLessThan(-50);
  });

  it("cools to rest in about 260 steps, and a wake raises the temperature only", () => {
    const sim = createSim(nodes(3), []);
    let steps = 0;
    while (isWarm(sim)) {
      step(sim, seededRandom(1));
      steps += 1;
    }
    expect(steps).toBe(259);
    wake(sim, 0.3);
    expect(sim.temperature).toBe(0.3);
    wake(sim, 0.1);
    expect(sim.temperature).toBe(0.3);
  });
});

describe("repulsion through the grid", () => {
  it("equals the all-pairs form, also when bodies are spread far and flung away", () => {
    const random = seededRandom(42);
    for (const spread of [20, 900, 4000, 1e7]) {
      const points: [number, number][] = Array.from({ length: 300 }, () => [
        (random() - 0.5) * spread,
        (random() - 0.5) * spread,
      ]);
      points.push([1e9, -1e9]);
      const plain = placed(points);
      const grid = placed(points);
      // A constant draw: the two forms visit the pairs in different orders.
      repelAllPairs(plain, () => 0.75);
      repelByGrid(grid, () => 0.75);
      for (let i = 0; i < points.length; i++) {
        expect(grid.vx[i]).toBeCloseTo(plain.vx[i], 9);
        expect(grid.vy[i]).toBeCloseTo(plain.vy[i], 9);
      }
    }
  });
});
