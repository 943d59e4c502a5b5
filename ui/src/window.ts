// Window controls of the frameless window: regions marked data-drag-region move it, and the
// page's own buttons minimise, maximise and close it.
import { invokePlugin } from "./bridge";

export const minimizeWindow = () => invokePlugin("window", "minimize");
export const toggleMaximizeWindow = () => invokePlugin("window", "toggle_maximize");
export const closeWindow = () => invokePlugin("window", "close");

export function installDragRegions(): () => void {
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    // Only the region itself drags: its buttons and fields keep their clicks.
    if (!e.target.hasAttribute("data-drag-region")) return;
    e.preventDefault();
    invokePlugin("window", "start_dragging").catch(() => {});
  };
  document.addEventListener("mousedown", onDown);
  return () => document.removeEventListener("mousedown", onDown);
}
