// Drives the face: at most 15 drawn frames a second while the document is visible, or, with
// reduced motion, one drawing per change of mood or look. The frame timer and the painter
// are given, so the timing runs without a browser.
//
// What a frame costs is mostly outside this code: every change of the canvas makes the engine
// compose the whole window again, which on a software renderer is far more than casting the
// rays. So the loop wakes only when a frame is due (a timer, not an animation frame asked for
// sixty times a second and mostly dropped), and a frame whose picture is the one already
// shown is not painted.
import {
  FaceClock,
  GLYPHS,
  castCells,
  easePose,
  mascotSetup,
  poseTargets,
  type Look,
  type Mood,
  type Pose,
  type Setup,
} from "./scene";

export interface MascotState {
  size: number;
  mood: Mood;
  look: Look;
  reduced: boolean;
}

export interface AnimatorDeps {
  paint(cells: Uint8Array, setup: Setup): void;
  /** Calls `callback` once, no sooner than `ms` milliseconds from now, with the time then (ms). */
  schedule(callback: (now: number) => void, ms: number): number;
  cancel(id: number): void;
  /** Whether the face cannot be seen: the document hidden, the window minimised or covered. */
  hidden(): boolean;
  random?: () => number;
}

export const FRAME_MS = 1000 / 15;

export class MascotAnimator {
  private clock: FaceClock;
  private state: MascotState | undefined;
  private setup: Setup | undefined;
  private pose: Pose | undefined;
  private timer: number | undefined;
  private lastDrawn: number | undefined;
  /** The picture on the canvas, and a second buffer for the next one. */
  private shown: Uint8Array | undefined;
  private spare: Uint8Array | undefined;

  constructor(private deps: AnimatorDeps) {
    this.clock = new FaceClock(deps.random);
  }

  /** Takes new properties; the first call starts the face. */
  update(next: MascotState): void {
    const prev = this.state;
    this.state = next;
    if (!this.setup || prev?.size !== next.size) {
      this.setup = mascotSetup(next.size);
      this.shown = this.spare = undefined;
    }
    if (prev && prev.mood !== next.mood) this.clock.moodChanged();
    if (next.reduced) {
      this.stopLoop();
      const moved =
        !prev ||
        !prev.reduced ||
        prev.mood !== next.mood ||
        prev.size !== next.size ||
        prev.look.x !== next.look.x ||
        prev.look.y !== next.look.y;
      if (moved) this.draw();
    } else {
      this.startLoop();
    }
  }

  /** Called when the face may have become visible or hidden. */
  visibilityChanged(): void {
    if (this.deps.hidden()) this.stopLoop();
    else if (this.state && !this.state.reduced) this.startLoop();
  }

  stop(): void {
    this.stopLoop();
    this.state = undefined;
  }

  private startLoop(): void {
    if (this.timer !== undefined || this.deps.hidden()) return;
    this.lastDrawn = undefined;
    this.timer = this.deps.schedule(this.tick, 0);
  }

  private stopLoop(): void {
    if (this.timer !== undefined) this.deps.cancel(this.timer);
    this.timer = undefined;
  }

  private tick = (now: number): void => {
    this.timer = undefined;
    const state = this.state;
    if (!state || state.reduced || this.deps.hidden()) return;
    // The timer never fires early, so at least a frame's time has passed since the last one.
    const dt = this.lastDrawn === undefined ? 0 : (now - this.lastDrawn) / 1000;
    this.lastDrawn = now;
    this.clock.advance(dt, state.mood);
    this.draw();
    this.timer = this.deps.schedule(this.tick, FRAME_MS);
  };

  private draw(): void {
    const state = this.state!;
    const setup = this.setup!;
    const target = poseTargets(state.mood, state.look, this.clock.t, state.reduced);
    this.pose = this.pose ? easePose(this.pose, target, state.reduced) : target;
    // Without a loop no blink could end, so a reduced face shows its mood's eyes.
    const glyph = state.reduced ? GLYPHS[state.mood] : this.clock.glyph(state.mood);
    const cells = castCells(setup, this.pose, glyph, this.spare);
    if (this.shown && sameCells(cells, this.shown)) {
      this.spare = cells;
      return;
    }
    this.spare = this.shown;
    this.shown = cells;
    this.deps.paint(cells, setup);
  }
}

function sameCells(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
