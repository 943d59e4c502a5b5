// The tutor's face: a round head with two ear pods and a dark screen whose pixel eyes show a
// mood, ray-cast one ray per cell and ordered-dithered to two colours. Pure: no DOM.

export type Mood = "idle" | "thinking" | "talk" | "happy" | "excited" | "worried" | "surprised" | "love" | "dizzy";

export interface Look {
  /** −1..1, to the right. */
  x: number;
  /** −1..1, upwards. */
  y: number;
}

/** 7 rows of 15 characters, "#" lit; the first and last column are never drawn, so the 13 in between centre on the screen. */
export const GLYPHS: Record<string, readonly string[]> = {
  idle: [
    "...............",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...............",
  ],
  blink: [
    "...............",
    "...............",
    "...............",
    "...............",
    "..####...####..",
    "...............",
    "...............",
  ],
  wink: [
    "...............",
    "..........##...",
    "...##.....##...",
    "..#..#....##...",
    "..#..#....##...",
    "..........##...",
    "...............",
  ],
  thinking: [
    "...............",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...............",
    "...............",
    "...............",
  ],
  happy: [
    "...............",
    "...............",
    "...##.....##...",
    "..#..#...#..#..",
    "..#..#...#..#..",
    "...............",
    "...............",
  ],
  worried: [
    "...............",
    "....#.....#....",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...............",
    "...............",
  ],
  surprised: [
    "...............",
    "..####...####..",
    "..#..#...#..#..",
    "..#..#...#..#..",
    "..#..#...#..#..",
    "..####...####..",
    "...............",
  ],
  excited: [
    "...............",
    "..#.........#..",
    "...##.....##...",
    ".....#...#.....",
    "...##.....##...",
    "..#.........#..",
    "...............",
  ],
  love: [
    ".....##.##.....",
    "....#######....",
    "....#######....",
    ".....#####.....",
    "......###......",
    ".......#.......",
    "...............",
  ],
  dizzy: [
    "...............",
    ".#...#...#...#.",
    "..#.#.....#.#..",
    "...#.......#...",
    "..#.#.....#.#..",
    ".#...#...#...#.",
    "...............",
  ],
};
GLYPHS.talk = GLYPHS.idle;

export const LIGHT = "#f2f1ed";
export const DARK = "#0c0c0d";

const BAYER = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5].map((v) => (v + 0.5) / 16);

export interface Setup {
  size: number;
  /** Cell size in CSS pixels. */
  cell: number;
  /** Cells per side. */
  n: number;
  /** Offset of the first cell, centring the grid. */
  offset: number;
  /** Pixels per model unit. */
  scale: number;
  /** Eye pixel size in model units, and in cells. */
  eye: number;
  eyeCells: number;
  gap: boolean;
  halfWidth: number;
  halfHeight: number;
}

export function mascotSetup(size: number): Setup {
  const cell = size >= 90 ? 2 : 1;
  const n = Math.floor(size / cell);
  const scale = 0.4 * size;
  const d = cell / scale;
  const f = Math.max(1, Math.round(0.105 / d));
  const exact = f * d <= 0.125 && f * d >= 0.08;
  const eye = exact ? f * d : 0.105;
  return {
    size,
    cell,
    n,
    offset: (size - n * cell) / 2,
    scale,
    eye,
    eyeCells: f,
    gap: f >= 3 && exact,
    halfWidth: (13 * eye) / 2 / 0.88,
    halfHeight: (7 * eye) / 2 / 0.88,
  };
}

export interface Pose {
  yaw: number;
  pitch: number;
  roll: number;
  bob: number;
  /** Eye shift in glyph columns (right) and rows (down). */
  eyeCol: number;
  eyeRow: number;
}

export function poseTargets(mood: Mood, look: Look, t: number, reduced: boolean): Pose {
  const p: Pose = {
    yaw: 0.42 * look.x,
    pitch: 0.3 * look.y,
    roll: 0,
    bob: 0.035 * Math.sin(1.6 * t),
    eyeCol: Math.round(1.6 * look.x),
    eyeRow: Math.round(-1.2 * look.y),
  };
  switch (mood) {
    case "thinking":
      p.yaw += 0.22 * Math.sin(1.3 * t);
      p.eyeCol += Math.round(1.6 * Math.sin(1.3 * t));
      p.pitch += 0.12;
      p.roll = 0.1;
      break;
    case "talk":
      p.pitch += 0.05 * Math.sin(7 * t);
      p.bob = 0.04 * Math.sin(3.2 * t);
      break;
    case "happy":
    case "excited":
      p.bob = Math.abs(Math.sin((mood === "excited" ? 6 : 3.4) * t)) * 0.07 - 0.02;
      p.roll = 0.07 * Math.sin(2.2 * t);
      break;
    case "worried":
      p.pitch -= 0.12;
      p.roll = -0.09;
      break;
    case "surprised":
      p.pitch += 0.1;
      break;
    case "love":
      p.roll = 0.1 * Math.sin(1.8 * t);
      break;
    case "dizzy":
      p.roll = 0.16 * Math.sin(3 * t);
      p.yaw += 0.12 * Math.cos(3 * t);
      break;
  }
  if (reduced) p.bob = 0;
  else p.yaw += 0.08 * Math.sin(0.45 * t);
  return p;
}

/** One frame's step of the head towards its target (all of it with reduced motion). */
export function easePose(current: Pose, target: Pose, reduced: boolean): Pose {
  if (reduced) return { ...target };
  const k = 0.28;
  return {
    ...target,
    yaw: current.yaw + (target.yaw - current.yaw) * k,
    pitch: current.pitch + (target.pitch - current.pitch) * k,
    roll: current.roll + (target.roll - current.roll) * k,
  };
}

type Vec = [number, number, number];

const normalise = (v: Vec): Vec => {
  const l = Math.hypot(v[0], v[1], v[2]);
  return [v[0] / l, v[1] / l, v[2] / l];
};
const dot = (a: Vec, b: Vec) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];

const LIGHT_DIR = normalise([-0.5, 0.55, 0.72]);

interface Ellipsoid {
  c: Vec;
  r: Vec;
  pod: boolean;
}

const SHAPES: Ellipsoid[] = [
  { c: [0, 0, 0], r: [1, 0.9, 0.93], pod: false },
  { c: [-0.97, -0.02, -0.03], r: [0.17, 0.36, 0.36], pod: true },
  { c: [0.97, -0.02, -0.03], r: [0.17, 0.36, 0.36], pod: true },
];

/** Rotation by roll about z, then minus pitch about x, then yaw about y: R = Rz·Rx·Ry. */
function rotation(yaw: number, pitch: number, roll: number): (v: Vec) => Vec {
  const [cy, sy] = [Math.cos(yaw), Math.sin(yaw)];
  const [cp, sp] = [Math.cos(-pitch), Math.sin(-pitch)];
  const [cr, sr] = [Math.cos(roll), Math.sin(roll)];
  return (v) => {
    const x1 = cy * v[0] + sy * v[2];
    const z1 = -sy * v[0] + cy * v[2];
    const y2 = cp * v[1] - sp * z1;
    const z2 = sp * v[1] + cp * z1;
    return [cr * x1 - sr * y2, sr * x1 + cr * y2, z2];
  };
}

/** Cell values of one frame. */
export const EMPTY = 0;
export const DARK_CELL = 1;
export const LIGHT_CELL = 2;

/** Casts one ray per cell; answers n×n cell values, row by row. */
export function castCells(setup: Setup, pose: Pose, glyph: readonly string[] | undefined): Uint8Array {
  const { n, cell, offset, size, scale, eye, eyeCells, gap, halfWidth, halfHeight } = setup;
  const out = new Uint8Array(n * n);
  const rotate = rotation(pose.yaw, pose.pitch, pose.roll);
  const dir = rotate([0, 0, -1]);
  const view = rotate([0, 0, 1]);
  const light = rotate(LIGHT_DIR);
  for (let row = 0; row < n; row++) {
    const cy = offset + (row + 0.5) * cell;
    for (let col = 0; col < n; col++) {
      const cx = offset + (col + 0.5) * cell;
      const o = rotate([(cx - size / 2) / scale, -(cy - size / 2) / scale - pose.bob, 3]);
      let best = Infinity;
      let hit: Ellipsoid | undefined;
      for (const e of SHAPES) {
        const oc: Vec = [(o[0] - e.c[0]) / e.r[0], (o[1] - e.c[1]) / e.r[1], (o[2] - e.c[2]) / e.r[2]];
        const dd: Vec = [dir[0] / e.r[0], dir[1] / e.r[1], dir[2] / e.r[2]];
        const a = dot(dd, dd);
        const b = 2 * dot(oc, dd);
        const c = dot(oc, oc) - 1;
        const disc = b * b - 4 * a * c;
        if (disc < 0) continue;
        const t = (-b - Math.sqrt(disc)) / (2 * a);
        if (t > 0 && t < best) {
          best = t;
          hit = e;
        }
      }
      if (!hit) continue;
      const p: Vec = [o[0] + dir[0] * best, o[1] + dir[1] * best, o[2] + dir[2] * best];
      const rel: Vec = [p[0] - hit.c[0], p[1] - hit.c[1], p[2] - hit.c[2]];
      const normal = normalise([rel[0] / hit.r[0] ** 2, rel[1] / hit.r[1] ** 2, rel[2] / hit.r[2] ** 2]);
      const rim = (1 - Math.max(0, dot(normal, view))) ** 3;
      const diffuse = Math.max(0, dot(normal, light));
      let brightness: number;
      let lit = false;
      if (hit.pod) {
        const outward = Math.sign(hit.c[0]) * rel[0];
        const cap = outward > 0.55 * hit.r[0] && Math.hypot(rel[1], rel[2]) < 0.2;
        brightness = (cap ? 0.12 : 0.55) * (0.2 + 0.9 * diffuse) + 0.25 * rim;
      } else {
        const sy = p[1] + 0.05;
        const q = p[2] > 0 ? (Math.abs(p[0]) / halfWidth) ** 3.2 + (Math.abs(sy) / halfHeight) ** 3.2 : 9;
        if (q <= 1) {
          const gx = p[0] / eye + 6.5;
          const gy = -sy / eye + 3.5;
          const gcol = Math.floor(gx) - pose.eyeCol;
          const grow = Math.floor(gy) + pose.eyeRow;
          const onGap =
            gap &&
            ((gx - Math.floor(gx)) * eyeCells >= eyeCells - 1 || (gy - Math.floor(gy)) * eyeCells >= eyeCells - 1);
          lit = !onGap && glyph?.[grow]?.[gcol + 1] === "#";
          const glint = q > 0.58 && q < 0.76 && p[0] / halfWidth < -0.2 && sy / halfHeight > 0.1;
          brightness = glint ? 0.85 * diffuse + 0.2 : 0;
        } else if (q <= 1.16) {
          brightness = 0.22 * diffuse + 0.2 * rim;
        } else {
          brightness = 0.34 + 0.9 * diffuse ** 0.7 + 0.5 * rim;
        }
      }
      const isLight = lit || brightness > BAYER[(row % 4) * 4 + (col % 4)];
      out[row * n + col] = isLight ? LIGHT_CELL : DARK_CELL;
    }
  }
  return out;
}

/**
 * The face's clock and its blinks: the time runs from a random start, a blink is due every
 * 2.5 to 6.5 seconds, and a change of mood blinks at once.
 */
export class FaceClock {
  t: number;
  private nextBlink: number;
  private blinkUntil = -Infinity;
  private winkUntil = -Infinity;

  constructor(private random: () => number = Math.random) {
    this.t = random() * 10;
    this.nextBlink = this.t + 2 + random() * 3;
  }

  /** Moves the clock on by `dt` seconds, blinking or winking when one is due. */
  advance(dt: number, mood: Mood): void {
    this.t += dt;
    if (this.t < this.nextBlink) return;
    if (mood === "idle" || mood === "talk" || mood === "thinking" || mood === "worried") {
      if (mood === "idle" && this.random() < 0.12) this.winkUntil = this.t + 0.7;
      else this.blinkUntil = this.t + 0.13;
    }
    this.nextBlink = this.t + 2.5 + this.random() * 4;
  }

  moodChanged(): void {
    this.blinkUntil = this.t + 0.12;
  }

  glyph(mood: Mood): readonly string[] | undefined {
    if (this.t < this.blinkUntil) return GLYPHS.blink;
    if (this.t < this.winkUntil) return GLYPHS.wink;
    return GLYPHS[mood];
  }
}
