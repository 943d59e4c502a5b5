// The window's one tooltip layer. Elements keep their `title` (it names icon buttons for
// assistive technology); the shell turns the engine's own tooltips off, and this layer shows the
// title after a short hover or on keyboard focus. A tooltip goes when its element is pressed,
// scrolled, removed, hidden or loses its title; it never shows while the element's menu is open,
// never covers an open menu and stays inside the window.
import { placeTip, tipText, type Box } from "./placement";
import "./tooltip.css";

const HOVER_DELAY_MS = 450;
const MENUS = '[role="menu"], [role="listbox"], .popover';

function titleOf(el: Element): string {
  return (el.getAttribute("title") ?? "").trim();
}

function titled(target: EventTarget | null): HTMLElement | null {
  let el = target instanceof Element ? target : null;
  while (el) {
    if (el instanceof HTMLElement && titleOf(el)) return el;
    el = el.parentElement;
  }
  return null;
}

function boxOf(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

function shown(el: Element): boolean {
  return el.isConnected && el.getClientRects().length > 0;
}

export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  const tip = doc.createElement("div");
  tip.className = "vtip";
  tip.setAttribute("role", "tooltip");
  tip.id = "vtip";
  tip.hidden = true;
  doc.body.appendChild(tip);

  let anchor: HTMLElement | null = null; // the element whose tooltip shows or is due
  let pressed: HTMLElement | null = null; // pressed: no tooltip until the pointer leaves it
  let timer: ReturnType<typeof setTimeout> | undefined;
  let at: Box | null = null; // the element's box when its tooltip was shown
  // Any change elsewhere in the page may remove, hide or retitle the element, or open a menu.
  const watch = new MutationObserver((records) => {
    if (records.some((r) => !tip.contains(r.target))) refresh();
  });

  function hide() {
    clearTimeout(timer);
    timer = undefined;
    delete tip.dataset.due;
    anchor = null;
    at = null;
    watch.disconnect();
    tip.hidden = true;
    tip.classList.remove("vtip-on");
    tip.textContent = "";
  }

  // Shows or moves the tooltip of `anchor`, or hides it when it may no longer show.
  function refresh() {
    const el = anchor;
    if (!el) return;
    const title = titleOf(el);
    const text = tipText(title);
    const menuOpen = el.hasAttribute("aria-haspopup") && el.getAttribute("aria-expanded") === "true";
    if (!title || !shown(el) || menuOpen) return hide();
    // Retitled or moved (a board that closed, a row that changed): the tooltip no longer names
    // what is under the pointer.
    const box = boxOf(el);
    const moved = at && (Math.abs(at.left - box.left) > 1 || Math.abs(at.top - box.top) > 1);
    if (!tip.hidden && (tip.textContent !== text || moved)) return hide();
    at = box;
    tip.textContent = text;
    tip.hidden = false;
    tip.style.left = "0px"; // measured at full width, not squeezed against the right edge
    const menus = Array.from(doc.querySelectorAll(MENUS))
      .filter((m) => !el.contains(m) && shown(m))
      .map(boxOf);
    const size = { width: tip.offsetWidth, height: tip.offsetHeight };
    const place = placeTip(box, size, { width: win.innerWidth, height: win.innerHeight }, menus);
    if (!place) return hide();
    tip.style.left = `${Math.round(place.left)}px`;
    tip.style.top = `${Math.round(place.top)}px`;
    tip.dataset.side = place.side;
    tip.classList.add("vtip-on");
  }

  function arm(el: HTMLElement, delay: number) {
    if (anchor === el) return;
    hide();
    anchor = el;
    watch.observe(doc.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["title", "hidden", "style", "class", "aria-expanded", "open"],
    });
    if (delay <= 0) return refresh();
    // Marked while due, so that whoever waits for it can tell "not yet" from "not at all".
    tip.dataset.due = "";
    timer = setTimeout(() => {
      delete tip.dataset.due;
      refresh();
    }, delay);
  }

  const onOver = (e: PointerEvent) => {
    if (e.pointerType === "touch") return;
    const el = titled(e.target);
    if (!el) return hide();
    if (el !== pressed) arm(el, HOVER_DELAY_MS);
  };
  const onOut = (e: PointerEvent) => {
    const to = e.relatedTarget as Node | null;
    if (pressed && !(to && pressed.contains(to))) pressed = null;
    if (anchor && !(to && anchor.contains(to)) && titled(to) !== anchor) hide();
  };
  const onDown = (e: PointerEvent) => {
    pressed = titled(e.target);
    hide();
  };
  const onFocusIn = (e: FocusEvent) => {
    const el = titled(e.target);
    if (el && el === e.target && el.matches(":focus-visible")) arm(el, 0);
  };
  const onFocusOut = (e: FocusEvent) => {
    if (anchor && anchor === e.target) hide();
  };
  // A scroll that carries the element away ends its tooltip; other scrolls (a conversation that
  // follows a reply, a field that grows) and a window that changes size only move it, and the
  // moved check above hides it when its element shifted.
  const onScroll = (e: Event) => {
    if (anchor && e.target instanceof Node && e.target.contains(anchor)) hide();
  };
  const onResize = () => {
    if (!tip.hidden) refresh();
  };
  const onKey = (e: KeyboardEvent) => {
    if (anchor && (e.key === "Escape" || e.key === "Enter" || e.key === " ")) hide();
  };

  const listeners: [EventTarget, string, EventListener][] = [
    [doc, "pointerover", onOver as EventListener],
    [doc, "pointerout", onOut as EventListener],
    [doc, "pointerdown", onDown as EventListener],
    [doc, "focusin", onFocusIn as EventListener],
    [doc, "focusout", onFocusOut as EventListener],
    [doc, "keydown", onKey as EventListener],
    [doc, "scroll", onScroll],
    [doc, "wheel", hide],
    [win, "resize", onResize],
    [win, "blur", hide],
  ];
  for (const [t, name, fn] of listeners) t.addEventListener(name, fn, { capture: true, passive: true });
  return () => {
    hide();
    for (const [t, name, fn] of listeners) t.removeEventListener(name, fn, { capture: true });
    tip.remove();
  };
}
