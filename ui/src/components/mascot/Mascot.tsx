// The tutor as a small animated character drawn on a canvas.
import { createEffect, createSignal, onCleanup, onMount } from "solid-js";
import { readMotion } from "../../api/prefs";
import { onPageVisibility, pageHidden } from "../../lib/visibility";
import { MascotAnimator } from "./animator";
import { DARK, DARK_CELL, LIGHT, LIGHT_CELL, type Look, type Mood, type Setup } from "./scene";

export type { Look, Mood } from "./scene";

export interface MascotProps {
  /** CSS pixels; 84 by default. */
  size?: number;
  mood?: Mood;
  look?: Look;
  class?: string;
}

const CENTRE: Look = { x: 0, y: 0 };

function systemReducedMotion() {
  const query = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : undefined;
  const [reduced, setReduced] = createSignal(query?.matches ?? false);
  const onChange = () => setReduced(query!.matches);
  query?.addEventListener("change", onChange);
  onCleanup(() => query?.removeEventListener("change", onChange));
  return reduced;
}

function paint(canvas: HTMLCanvasElement, cells: Uint8Array, setup: Setup) {
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const ratio = canvas.width / setup.size;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, setup.size, setup.size);
  const { n, cell, offset } = setup;
  // One path per colour, filled once.
  for (const [value, colour] of [
    [DARK_CELL, DARK],
    [LIGHT_CELL, LIGHT],
  ] as const) {
    ctx.beginPath();
    for (let i = 0; i < cells.length; i++) {
      if (cells[i] === value) ctx.rect(offset + (i % n) * cell, offset + Math.floor(i / n) * cell, cell, cell);
    }
    ctx.fillStyle = colour;
    ctx.fill();
  }
}

export function Mascot(props: MascotProps) {
  let canvas!: HTMLCanvasElement;
  const size = () => props.size ?? 84;
  const systemReduced = systemReducedMotion();
  const animator = new MascotAnimator({
    paint: (cells, setup) => {
      const pixels = Math.round(setup.size * Math.min(3, window.devicePixelRatio || 1));
      if (canvas.width !== pixels) canvas.width = canvas.height = pixels;
      paint(canvas, cells, setup);
    },
    schedule: (cb, ms) => window.setTimeout(() => cb(performance.now()), ms),
    cancel: (id) => window.clearTimeout(id),
    hidden: pageHidden,
  });
  let stopWatching: (() => void) | undefined;

  onMount(() => (stopWatching = onPageVisibility(() => animator.visibilityChanged())));
  // Runs once the canvas exists, and again whenever size, mood, look or either reduced-motion
  // source changes.
  createEffect(() =>
    animator.update({
      size: size(),
      mood: props.mood ?? "idle",
      look: props.look ?? CENTRE,
      reduced: readMotion() === "reduce" || systemReduced(),
    }),
  );
  onCleanup(() => {
    stopWatching?.();
    animator.stop();
  });

  return (
    <canvas
      ref={canvas}
      class={props.class ? "mascot " + props.class : "mascot"}
      style={{ width: `${size()}px`, height: `${size()}px` }}
      aria-hidden="true"
    />
  );
}

/** The home screen's larger mascot. */
export function HeroMascot(props: Omit<MascotProps, "size">) {
  return <Mascot {...props} size={128} class={props.class ? "hero " + props.class : "hero"} />;
}
