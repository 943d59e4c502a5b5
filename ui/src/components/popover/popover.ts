// The open state of a small menu anchored to a button: it closes on a pointer press outside
// its container or on Escape. Shared by the menus of the home screen and the session view.
import { createSignal, onCleanup } from "solid-js";
import "./popover.css";

export interface Popover {
  open: () => boolean;
  toggle: () => void;
  close: () => void;
  show: () => void;
}

/** `container` is the element holding both the button and the menu. */
export function createPopover(container: () => HTMLElement | undefined): Popover {
  const [open, setOpen] = createSignal(false);
  const onPointerDown = (e: PointerEvent) => {
    const el = container();
    if (open() && el && !el.contains(e.target as globalThis.Node)) setOpen(false);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (open() && e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    }
  };
  window.addEventListener("pointerdown", onPointerDown, true);
  window.addEventListener("keydown", onKeyDown, true);
  onCleanup(() => {
    window.removeEventListener("pointerdown", onPointerDown, true);
    window.removeEventListener("keydown", onKeyDown, true);
  });
  return {
    open,
    toggle: () => setOpen(!open()),
    close: () => setOpen(false),
    show: () => setOpen(true),
  };
}
