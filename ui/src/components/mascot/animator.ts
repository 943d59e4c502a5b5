// Drives the face: at most 15 drawn frames a second while the document is visible, or, with
// reduced motion, one drawing per change of mood or look. The frame source and the painter
// are given, so the timing runs without a browser.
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
  requestFrame(callback: (now: number) => void): number;
  cancelFrame(id: number): void;
  hidden(): boolean;
  random?: () => number;
}

const FRAME_MS = 1000 / 15;

export class MascotAnimator {
  private clock: FaceClock;
  private state: MascotState | undefined;
  private setup: Setup | undefined;
  private pose: Pose | undefined;
  private frame: number | undefined;
  private lastDrawn: number | undefined;

  constructor(private deps: AnimatorDeps) {
    this.clock = new FaceClock(deps.random);
  }

  /** Takes new properties; the first call starts the face. */
  update(next: MascotState): void {
    const prev = this.state;
    this.state = next;
    if (!this.setup || prev?.size !== next.size) this.setup = mascotSetup(next.size);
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

  /** Called when the document's visibility changes. */
  visibilityChanged(): void {
    if (this.deps.hidden()) this.stopLoop();
    else if (this.state && !this.state.reduced) this.startLoop();
  }

  stop(): void {
    this.stopLoop();
    this.state = undefined;
  }

  private startLoop(): void {
    if (this.frame !== undefined || this.deps.hidden()) return;
    this.lastDrawn = undefined;
    this.frame = this.deps.requestFrame(this.tick);
  }

  private stopLoop(): void {
    if (this.frame !== undefined) this.deps.cancelFrame(this.frame);
    this.frame = undefined;
  }

  private tick = (now: number): void => {
    this.frame = undefined;
    const state = this.state;
    if (!state || state.reduced || this.deps.hidden()) return;
    this.frame = this.deps.requestFrame(this.tick);
    if (this.lastDrawn !== undefined && now - this.lastDrawn < FRAME_MS) return;
    const dt = this.lastDrawn === undefined ? 0 : (now - this.lastDrawn) / 1000;
    this.lastDrawn = now;
    this.clock.advance(dt, state.mood);
    this.draw();
  };

  private draw(): void {
    const state = this.state!;
    const target = poseTargets(state.mood, state.look, this.clock.t, state.reduced);
    this.pose = this.pose ? easePose(this.pose, target, state.reduced) : target;
    // Without a loop no blink could end, so a reduced face shows its mood's eyes.
    const glyph = state.reduced ? GLYPHS[state.mood] : this.clock.glyph(state.mood);
    this.deps.paint(castCells(this.setup!, this.pose, glyph), this.setup!);
  }
}
