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

// The shapes' numbers in flat arrays, and a reusable frame: the caster runs fifteen times a
// second, and a few small arrays per ray made it several times slower in the web view than
// the arithmetic itself.
const SHAPE_C = Float64Array.from(SHAPES.flatMap((e) => e.c));
const SHAPE_R = Float64Array.from(SHAPES.flatMap((e) => e.r));
const SHAPE_R2 = Float64Array.from(SHAPES.flatMap((e) => e.r.map((r) => r ** 2)));
const SHAPE_DD = new Float64Array(9);
const SHAPE_A = new Float64Array(3);

/**
 * Casts one ray per cell; answers n×n cell values, row by row, into `out` when it has the
 * size (a new array otherwise). The arithmetic runs in the order of the plain vector form,
 * so the picture does not depend on how it is computed.
 */
export function castCells(
  setup: Setup,
  pose: Pose,
  glyph: readonly string[] | undefined,
  out?: Uint8Array,
): Uint8Array {
  const { n, cell, offset, size, scale, eye, eyeCells, gap, halfWidth, halfHeight } = setup;
  if (!out || out.length !== n * n) out = new Uint8Array(n * n);
  const rotate = rotation(pose.yaw, pose.pitch, pose.roll);
  const [dx, dy, dz] = rotate([0, 0, -1]);
  const [vx, vy, vz] = rotate([0, 0, 1]);
  const [lx, ly, lz] = rotate(LIGHT_DIR);
  const [cyw, syw] = [Math.cos(pose.yaw), Math.sin(pose.yaw)];
  const [cp, sp] = [Math.cos(-pose.pitch), Math.sin(-pose.pitch)];
  const [cr, sr] = [Math.cos(pose.roll), Math.sin(pose.roll)];
  for (let s = 0; s < 3; s++) {
    const d0 = dx / SHAPE_R[s * 3];
    const d1 = dy / SHAPE_R[s * 3 + 1];
    const d2 = dz / SHAPE_R[s * 3 + 2];
    SHAPE_DD[s * 3] = d0;
    SHAPE_DD[s * 3 + 1] = d1;
    SHAPE_DD[s * 3 + 2] = d2;
    SHAPE_A[s] = d0 * d0 + d1 * d1 + d2 * d2;
  }
  for (let row = 0; row < n; row++) {
    const cy = offset + (row + 0.5) * cell;
    const v1 = -(cy - size / 2) / scale - pose.bob;
    for (let col = 0; col < n; col++) {
      const cx = offset + (col + 0.5) * cell;
      // The ray's start, rotated as `rotation` does.
      const v0 = (cx - size / 2) / scale;
      const x1 = cyw * v0 + syw * 3;
      const z1 = -syw * v0 + cyw * 3;
      const y2 = cp * v1 - sp * z1;
      const oz = sp * v1 + cp * z1;
      const ox = cr * x1 - sr * y2;
      const oy = sr * x1 + cr * y2;
      let best = Infinity;
      let hit = -1;
      for (let s = 0; s < 3; s++) {
        const k = s * 3;
        const oc0 = (ox - SHAPE_C[k]) / SHAPE_R[k];
        const oc1 = (oy - SHAPE_C[k + 1]) / SHAPE_R[k + 1];
        const oc2 = (oz - SHAPE_C[k + 2]) / SHAPE_R[k + 2];
        const a = SHAPE_A[s];
        const b = 2 * (oc0 * SHAPE_DD[k] + oc1 * SHAPE_DD[k + 1] + oc2 * SHAPE_DD[k + 2]);
        const c = oc0 * oc0 + oc1 * oc1 + oc2 * oc2 - 1;
        const disc = b * b - 4 * a * c;
        if (disc < 0) continue;
        const t = (-b - Math.sqrt(disc)) / (2 * a);
        if (t > 0 && t < best) {
          best = t;
          hit = s;
        }
      }
      if (hit < 0) {
        out[row * n + col] = EMPTY;
        continue;
      }
      const k = hit * 3;
      const px = ox + dx * best;
      const py = oy + dy * best;
      const pz = oz + dz * best;
      const rx = px - SHAPE_C[k];
      const ry = py - SHAPE_C[k + 1];
      const rz = pz - SHAPE_C[k + 2];
      const nx0 = rx / SHAPE_R2[k];
      const ny0 = ry / SHAPE_R2[k + 1];
      const nz0 = rz / SHAPE_R2[k + 2];
      const l = Math.sqrt(nx0 * nx0 + ny0 * ny0 + nz0 * nz0);
      const nx = nx0 / l;
      const ny = ny0 / l;
      const nz = nz0 / l;
      const rim = (1 - Math.max(0, nx * vx + ny * vy + nz * vz)) ** 3;
      const diffuse = Math.max(0, nx * lx + ny * ly + nz * lz);
      let brightness: number;
      let lit = false;
      if (SHAPES[hit].pod) {
        const outward = Math.sign(SHAPE_C[k]) * rx;
        const cap = outward > 0.55 * SHAPE_R[k] && Math.hypot(ry, rz) < 0.2;
        brightness = (cap ? 0.12 : 0.55) * (0.2 + 0.9 * diffuse) + 0.25 * rim;
      } else {
        const sy = py + 0.05;
        const q = pz > 0 ? (Math.abs(px) / halfWidth) ** 3.2 + (Math.abs(sy) / halfHeight) ** 3.2 : 9;
        if (q <= 1) {
          const gx = px / eye + 6.5;
          const gy = -sy / eye + 3.5;
          const gcol = Math.floor(gx) - pose.eyeCol;
          const grow = Math.floor(gy) + pose.eyeRow;
          const onGap =
            gap &&
            ((gx - Math.floor(gx)) * eyeCells >= eyeCells - 1 || (gy - Math.floor(gy)) * eyeCells >= eyeCells - 1);
          lit = !onGap && glyph?.[grow]?.[gcol + 1] === "#";
          const glint = q > 0.58 && q < 0.76 && px / halfWidth < -0.2 && sy / halfHeight > 0.1;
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
