// How tall the typeset formulas of a message stand, read on what the page laid out and draws.
// A formula's source says little about its height: rows spaced apart at its top level, an inline
// formula that wraps at every relation into a hundred lines, a box smashed to nothing that is
// still laid out or drawn far above or below. So every formula is measured once the page has laid
// it out, and the formulas of one message spend one budget of height in reply order: a formula
// past what the message may still hold is shown as its source, as past any other bound.
//
// A formula stands from the top to the bottom of the union of its own box (for an inline formula,
// its pieces on every line it takes), of the pieces its lines are made of (the typesetter's bases,
// line breaks and the space a row gap leaves), and of every box inside it that has an area, as
// such a box may draw outside the box the formula lays out. Boxes without an area draw nothing
// (the typesetter places many empty ones to line its pieces up), and the hidden MathML twin of
// the formula is neither laid out in the text nor drawn.
//
// Measuring reads the page's layout, so it is done in one pass per frame for all the messages
// drawn since the last, reads first and changes after. A formula measured before is decided at
// once when it is drawn again (a message opened again, the stored reply after the streaming one),
// on the height it had then, so that it is not laid out again only to be taken back.
import { MAX_FORMULAS_EM } from "./bounds";

/**
 * Set on the element that holds a budget (a message, or a text drawn outside one) once every
 * formula it shows is decided: typeset and measured within the budget, or shown as its source.
 * Taken off whenever one of its texts is drawn again, until the next measuring.
 */
const FORMULAS_SETTLED = "data-formulas-settled";

// Formulas measured before, by kind ("D" display, "I" inline) and TeX: how tall they stood, em
// of their own font. At another width an inline formula may wrap otherwise; the measuring after
// layout decides again on what it finds.
const known = new Map<string, number>();
const KNOWN_LIMIT = 500;

// The formulas measured in their place: how tall, em, while their own box kept the size it had
// then (an inline formula's box spans its lines: it changes as the formula wraps otherwise).
const measured = new WeakMap<Element, { em: number; width: number; height: number }>();
// Their keys, read once.
const keys = new WeakMap<Element, string | undefined>();

// Views drawn since the last look, and the messages to measure at the next frame.
const drawn = new Set<HTMLElement>();
const dirty = new Set<HTMLElement>();
let lookDue = false;
let frameDue = false;

/** The element whose formulas share one budget: the message a view stands in, or the view. */
const holderOf = (view: HTMLElement): HTMLElement => view.closest<HTMLElement>("[data-msg]") ?? view;

/** The typeset formulas under `holder`, in reply order: each one's display block or inline box. */
function formulasIn(holder: Element): HTMLElement[] {
  return Array.from(holder.querySelectorAll<HTMLElement>(".katex"), (k) =>
    k.parentElement?.classList.contains("katex-display") ? k.parentElement : k,
  );
}

const texOf = (formula: Element) =>
  formula.querySelector('.katex-mathml annotation[encoding="application/x-tex"]')?.textContent ?? undefined;

function keyOf(formula: Element): string | undefined {
  if (keys.has(formula)) return keys.get(formula);
  const tex = texOf(formula);
  const key = tex === undefined ? undefined : (formula.classList.contains("katex-display") ? "D" : "I") + tex;
  keys.set(formula, key);
  return key;
}

function remember(key: string | undefined, em: number) {
  if (key === undefined) return;
  known.delete(key);
  if (known.size >= KNOWN_LIMIT) known.delete(known.keys().next().value!);
  known.set(key, em);
}

/** A formula past the budget, shown as its source in its place. */
function showSource(formula: HTMLElement) {
  const code = document.createElement("code");
  code.className = "math-source";
  code.textContent = texOf(formula) ?? formula.textContent;
  formula.replaceWith(code);
}

/**
 * How tall `formula` stands, px (see the top of this file); once past `limit`, the reading stops
 * and what was read so far is answered.
 */
function extent(formula: HTMLElement, limit: number): number {
  let top = Infinity;
  let bottom = -Infinity;
  const add = (r: DOMRect) => {
    if (r.top < top) top = r.top;
    if (r.bottom > bottom) bottom = r.bottom;
  };
  add(formula.getBoundingClientRect());
  const lines = formula.querySelector(".katex-html");
  if (!lines) return bottom - top;
  for (const piece of lines.children) add(piece.getBoundingClientRect());
  for (const box of lines.querySelectorAll("*")) {
    if (bottom - top > limit) break;
    const r = box.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) add(r);
  }
  return bottom - top;
}

/**
 * Tells the budget `view` stands in that the view has drawn its text again. Its formulas are
 * decided at once on the heights they were measured at before, and measured at the next frame.
 */
export function formulasDrawn(view: HTMLElement) {
  drawn.add(view);
  if (lookDue) return;
  lookDue = true;
  queueMicrotask(decideKnown);
}

// After the views drawn in this task: before anything is laid out, the formulas measured
// before are decided on those heights, those never measured counting for nothing yet.
function decideKnown() {
  lookDue = false;
  // Only where a view drew formulas: a reply arriving draws its text many times a second.
  const fresh = new Set<HTMLElement>();
  for (const view of drawn) {
    if (!view.isConnected) continue;
    const holder = holderOf(view);
    holder.removeAttribute(FORMULAS_SETTLED);
    dirty.add(holder);
    drawn.delete(view);
    if (view.querySelector(".katex")) fresh.add(holder);
  }
  for (const holder of fresh) {
    let left = MAX_FORMULAS_EM;
    for (const formula of formulasIn(holder)) {
      const key = keyOf(formula);
      const em = key === undefined ? undefined : known.get(key);
      if (em === undefined) continue;
      if (em > left) showSource(formula);
      else left -= em;
    }
  }
  // A view not yet in the page is looked at again at the frame.
  if ((dirty.size > 0 || drawn.size > 0) && !frameDue) {
    frameDue = true;
    requestAnimationFrame(measureDirty);
  }
}

// A message whose width changes is measured again: its inline formulas wrap otherwise.
const widths = new WeakMap<Element, number>();
let resizes: ResizeObserver | undefined;
function watchWidth(holder: HTMLElement) {
  widths.set(holder, NaN);
  if (typeof ResizeObserver === "undefined") return; // a page without layout
  resizes ??= new ResizeObserver((entries) => {
    for (const e of entries) {
      const holder = e.target as HTMLElement;
      if (!holder.isConnected) {
        resizes!.unobserve(holder);
        continue;
      }
      const was = widths.get(holder);
      if (was !== undefined && !Number.isNaN(was) && was !== e.contentRect.width) {
        holder.removeAttribute(FORMULAS_SETTLED);
        dirty.add(holder);
        if (!frameDue) {
          frameDue = true;
          requestAnimationFrame(measureDirty);
        }
      }
      widths.set(holder, e.contentRect.width);
    }
  });
  resizes.observe(holder);
}

// At a frame: every formula of the messages drawn since is measured in reply order (those whose
// own box kept its size since their last measuring are not read again), and those past the
// budget are shown as their source. All reads come before any change.
function measureDirty() {
  frameDue = false;
  for (const view of drawn) if (view.isConnected) dirty.add(holderOf(view));
  drawn.clear();
  const past: [HTMLElement, HTMLElement[]][] = [];
  for (const holder of dirty) {
    if (!holder.isConnected) continue;
    if (!widths.has(holder)) watchWidth(holder);
    const over: HTMLElement[] = [];
    let left = MAX_FORMULAS_EM;
    for (const formula of formulasIn(holder)) {
      const box = formula.getBoundingClientRect();
      let m = measured.get(formula);
      if (!m || m.width !== box.width || m.height !== box.height) {
        const font = parseFloat(getComputedStyle(formula).fontSize) || 16;
        m = { em: extent(formula, left * font) / font, width: box.width, height: box.height };
        measured.set(formula, m);
        remember(keyOf(formula), m.em);
      }
      if (!(m.em <= left)) over.push(formula);
      else left -= m.em;
    }
    past.push([holder, over]);
  }
  dirty.clear();
  for (const [holder, over] of past) {
    over.forEach(showSource);
    if (over.length > 0) {
      // What stays may wrap otherwise in the lines the sources now take: looked at again.
      dirty.add(holder);
    } else {
      holder.toggleAttribute(FORMULAS_SETTLED, !holder.querySelector(".math-pending"));
    }
  }
  if (dirty.size > 0 && !frameDue) {
    frameDue = true;
    requestAnimationFrame(measureDirty);
  }
}
