import { describe, expect, it } from "vitest";
import { FRAME_MS, MascotAnimator } from "./animator";
import {
  DARK_CELL,
  EMPTY,
  FaceClock,
  GLYPHS,
  LIGHT_CELL,
  castCells,
  easePose,
  mascotSetup,
  poseTargets,
  type Mood,
} from "./scene";

describe("set-up", () => {
  it.each([
    [64, 1, 64, 3, true],
    [89, 1, 89, 4, true],
    [90, 2, 45, 2, false],
    [104, 2, 52, 2, false],
    [128, 2, 64, 3, true],
    [16, 1, 16, 1, false],
  ])("size %i: cell %i, %i cells, eye pixels of %i cells, gap %s", (size, cell, n, eyeCells, gap) => {
    expect(mascotSetup(size)).toMatchObject({ cell, n, eyeCells, gap });
  });

  it("falls back to a fixed eye pixel when whole cells would make it too big or too small", () => {
    expect(mascotSetup(16).eye).toBe(0.105); // one cell is 0.156 units
    expect(mascotSetup(104).eye).toBeCloseTo((2 * 2) / 41.6); // two cells of 2 px at 41.6 px a unit
  });
});

describe("the face", () => {
  const setup = mascotSetup(84);
  const still = poseTargets("idle", { x: 0, y: 0 }, 0, true);
  const lit = (cells: Uint8Array) => cells.filter((c) => c === LIGHT_CELL).length;

  it("leaves the corners empty and lights the mood's eyes on the dark screen", () => {
    const eyes = castCells(setup, still, GLYPHS.idle);
    const closed = castCells(setup, still, GLYPHS.blink);
    const none = castCells(setup, still, undefined);
    expect(eyes[0]).toBe(EMPTY);
    expect(eyes[setup.n * setup.n - 1]).toBe(EMPTY);
    const centre = Math.floor(setup.n / 2) * setup.n + Math.floor(setup.n / 2);
    expect(none[centre]).toBe(DARK_CELL); // between the eyes, on the screen
    expect(lit(eyes)).toBeGreaterThan(lit(closed));
    expect(lit(closed)).toBeGreaterThan(lit(none));
  });

  it("centres the eyes of a face looking ahead", () => {
    const wide = mascotSetup(104); // no gap lines, which sit on one side of each eye pixel
    const eyes = castCells(wide, still, GLYPHS.idle);
    const none = castCells(wide, still, undefined);
    const eyeCells: [number, number][] = [];
    eyes.forEach((v, i) => v !== none[i] && eyeCells.push([Math.floor(i / wide.n), i % wide.n]));
    expect(eyeCells.length).toBeGreaterThan(0);
    const mirrored = new Set(eyeCells.map(([r, c]) => `${r},${wide.n - 1 - c}`));
    expect(eyeCells.filter(([r, c]) => !mirrored.has(`${r},${c}`))).toEqual([]);
  });
});

describe("the caster", () => {
  // FNV-1a of the cells: pictures cast by the plain form (a small array per vector, a closure
  // per rotation) before the caster was made to allocate nothing per ray.
  const fnv = (cells: Uint8Array) => {
    let h = 0x811c9dc5;
    for (const c of cells) h = Math.imul(h ^ c, 0x01000193) >>> 0;
    return h.toString(16).padStart(8, "0");
  };
  const poseAt = (mood: Mood, x: number, y: number, t: number) =>
    easePose(poseTargets(mood, { x: 0, y: 0 }, t - 0.5, false), poseTargets(mood, { x, y }, t, false), false);

  it.each([
    [64, "idle", 0, 0, 1.3, "idle", "bb704109"],
    [64, "talk", 0.4, -0.2, 2.7, "blink", "a49f3e75"],
    [84, "thinking", -0.6, 0.5, 4.1, "thinking", "0578d378"],
    [96, "happy", 0, 0, 7.9, "happy", "f3ecf1b0"],
    [104, "worried", 1, -1, 0.2, "worried", "ef0db0d4"],
    [128, "idle", 0, 0, 3.3, "idle", "09f4496c"],
    [128, "dizzy", -1, 1, 5.5, "dizzy", "c7296d51"],
    [128, "love", 0.3, 0.8, 9.1, "wink", "acb78878"],
    [128, "surprised", 0, 0, 0, null, "1e4c4604"],
  ] as const)(
    "size %i, %s looking (%d, %d) at %d s, %s eyes: the picture as before",
    (size, mood, x, y, t, glyph, hash) => {
      const setup = mascotSetup(size);
      const cells = castCells(setup, poseAt(mood, x, y, t), glyph ? GLYPHS[glyph] : undefined);
      expect(fnv(cells)).toBe(hash);
      // Cast again into an array that held another picture: every cell is written.
      const reused = castCells(setup, poseAt("dizzy", 1, 1, 2), GLYPHS.love);
      expect(fnv(castCells(setup, poseAt(mood, x, y, t), glyph ? GLYPHS[glyph] : undefined, reused))).toBe(hash);
    },
  );
});

// A fixed random source: no winks (0.5 ≥ 0.12), blinks 3.5 s apart after a start at 5 s.
const half = () => 0.5;

describe("blinks", () => {
  it("blinks for 0.12 s when the mood changes", () => {
    const clock = new FaceClock(half);
    expect(clock.glyph("happy")).toBe(GLYPHS.happy);
    clock.moodChanged();
    expect(clock.glyph("happy")).toBe(GLYPHS.blink);
    clock.advance(0.11, "happy");
    expect(clock.glyph("happy")).toBe(GLYPHS.blink);
    clock.advance(0.02, "happy");
    expect(clock.glyph("happy")).toBe(GLYPHS.happy);
  });

  it("blinks now and then in calm moods only, and an idle face sometimes winks", () => {
    const blinks = (mood: Mood, random: () => number) => {
      const clock = new FaceClock(random);
      clock.advance(3.5, mood); // the first blink is due 3.5 s after the start
      return clock.glyph(mood);
    };
    expect(blinks("talk", half)).toBe(GLYPHS.blink);
    expect(blinks("excited", half)).toBe(GLYPHS.excited);
    expect(blinks("idle", () => 0.1)).toBe(GLYPHS.wink);
    expect(blinks("worried", () => 0.1)).toBe(GLYPHS.blink);
  });
});

/** A timer on a clock of its own, in ms: `advance` runs what falls due, in order. */
function fakeTimer() {
  let now = 0;
  let next = 1;
  let hidden = false;
  const timers = new Map<number, { at: number; cb: (now: number) => void }>();
  const paints: Uint8Array[] = [];
  const delays: number[] = [];
  let wakeups = 0;
  const deps = {
    // The animator reuses the array it hands over.
    paint: (cells: Uint8Array) => void paints.push(cells.slice()),
    schedule: (cb: (now: number) => void, ms: number) => {
      delays.push(ms);
      timers.set(next, { at: now + ms, cb });
      return next++;
    },
    cancel: (id: number) => void timers.delete(id),
    hidden: () => hidden,
    random: half,
  };
  return {
    deps,
    paints,
    delays,
    wakeups: () => wakeups,
    pending: () => timers.size,
    setHidden: (h: boolean) => (hidden = h),
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort(([, a], [, b]) => a.at - b.at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        wakeups++;
        due[1].cb(now);
      }
      now = end;
    },
  };
}

describe("the animation loop", () => {
  const props = { size: 84, mood: "idle" as Mood, look: { x: 0, y: 0 }, reduced: false };

  it("wakes 15 times a second, each time to draw, and not at all while the face is hidden", () => {
    const f = fakeTimer();
    const a = new MascotAnimator(f.deps);
    a.update(props);
    f.advance(999);
    expect(f.paints).toHaveLength(15);
    // No frame asked for and then dropped: every wake-up is a frame drawn, a frame apart.
    expect(f.wakeups()).toBe(15);
    expect(f.delays.slice(1).every((ms) => ms >= FRAME_MS)).toBe(true);
    f.setHidden(true);
    a.visibilityChanged();
    expect(f.pending()).toBe(0);
    f.advance(5000);
    expect(f.paints).toHaveLength(15);
    f.setHidden(false);
    a.visibilityChanged();
    f.advance(1);
    expect(f.paints).toHaveLength(16);
    a.stop();
    expect(f.pending()).toBe(0);
  });

  it("does not paint a frame whose picture is the one already shown", () => {
    // At 16 pixels the slow sway often leaves the picture as it was.
    const f = fakeTimer();
    const a = new MascotAnimator(f.deps);
    a.update({ ...props, size: 16 });
    f.advance(10000);
    expect(f.wakeups()).toBe(151);
    expect(f.paints.length).toBeGreaterThan(20);
    expect(f.paints.length).toBeLessThan(f.wakeups());
    const repeats = f.paints.filter((p, i) => i > 0 && p.every((c, j) => c === f.paints[i - 1][j]));
    expect(repeats).toEqual([]);
  });

  it("with reduced motion draws only when mood or look change", () => {
    const f = fakeTimer();
    const a = new MascotAnimator(f.deps);
    a.update({ ...props, reduced: true });
    expect(f.paints).toHaveLength(1);
    expect(f.pending()).toBe(0);
    a.update({ ...props, reduced: true, look: { x: 0, y: 0 } });
    expect(f.paints).toHaveLength(1);
    a.update({ ...props, reduced: true, mood: "thinking" });
    a.update({ ...props, reduced: true, mood: "thinking", look: { x: 1, y: 0 } });
    expect(f.paints).toHaveLength(3);
    expect(f.pending()).toBe(0);
    // The mood's eyes at once, no blink: a reduced face has no loop that could end one. The
    // clock stands at its start, 5 s with this random source.
    const pose = poseTargets("thinking", { x: 1, y: 0 }, 5, true);
    expect(f.paints[2]).toEqual(castCells(mascotSetup(84), pose, GLYPHS.thinking));
  });
});
