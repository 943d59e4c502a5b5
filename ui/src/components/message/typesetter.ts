// The math typesetter, loaded once and late: formulas show as their escaped source until it
// is ready, and every Markdown view renders again when it becomes ready.
import DOMPurify from "dompurify";
import type katexType from "katex";
import type { KatexOptions } from "katex";
import { createSignal } from "solid-js";
import { formulaTooCostly, MAX_EXPANSIONS, MAX_SIZE_EM, typesetTooLarge, type FormulaCost } from "./bounds";

// The typesetter's parser, which it does not declare: the tree it builds of a formula, before
// building the formula's HTML of it.
type Katex = typeof katexType & { __parse(tex: string, options: KatexOptions): unknown };

const [ready, setReady] = createSignal(false);
let katex: Katex | undefined;
let loading: Promise<void> | undefined;
let purifier: ReturnType<typeof DOMPurify> | undefined;
const cache = new Map<string, string>();
const CACHE_LIMIT = 500;

/** True once the typesetter has loaded; reading it inside a reactive scope tracks it. */
export const mathReady = ready;

// Formulas of a growing reply that were never typeset wait here and are typeset in tasks of
// their own between frames, a few milliseconds of them per task: a formula's first typesetting
// can take longer than a frame, and the frame that draws the text shows its source instead.
// The count of such tasks finished tells a view that drew a formula pending to draw it again.
const [typesetRound, setTypesetRound] = createSignal(0);
// By key: "D" or "I" (display or inline) and the TeX.
const waiting = new Set<string>();
let waitingTask = false;
/** Typesetting per task between frames, ms; one formula at least. */
const SLICE_MS = 8;
/**
 * Typesetting a view does at once before it leaves the rest to tasks between frames, ms: a
 * lesson's few dozen formulas, not a message's whole budget on top of its Markdown.
 */
const AT_ONCE_MS = 120;
/** Formulas typeset and sanitised together at once, between two looks at the clock. */
const AT_ONCE_GROUP = 4;

/**
 * When formulas never typeset before are typeset: "now", all of them; "soon", for a few
 * milliseconds and the rest between frames; "later", all between frames.
 */
export type Typesetting = "now" | "soon" | "later";

/** Changes each time formulas waiting to be typeset between frames are done; reading it tracks it. */
export const mathTypesetRound = typesetRound;

/** Formulas still waiting to be typeset between frames. */
export const mathWaiting = () => waiting.size;

function scheduleWaiting() {
  if (waitingTask) return;
  waitingTask = true;
  // A message through a channel runs as a task of its own, after the pending frame if one is due,
  // and without the clamping of nested timers.
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    waitingTask = false;
    typesetWaiting();
  };
  channel.port2.postMessage(0);
}

function typesetWaiting() {
  const k = katex;
  if (!k) return;
  const started = performance.now();
  for (const key of waiting) {
    waiting.delete(key);
    if (!cache.has(key)) typesetInto(k, [key]);
    if (performance.now() - started >= SLICE_MS) break;
  }
  if (waiting.size > 0) scheduleWaiting();
  setTypesetRound((n) => n + 1);
}

/** Loads the typesetter once; later calls share the same load. A failed load may be retried. */
export function loadMath(): Promise<void> {
  loading ??= import("./katex-chunk").then(
    (m) => {
      katex = m.default as Katex;
      cache.clear();
      setReady(true);
    },
    () => {
      loading = undefined; // formulas stay as their source; the next formula tries again
    },
  );
  return loading;
}

export function escapeMathSource(tex: string): string {
  return tex.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// The typesetter's output carries the only style attributes of rendered text. It is built
// from the tutor's TeX without trusted commands, and is sanitised on its own with a profile
// that keeps its inline styles and MathML annotations.
const KATEX_PROFILE = {
  ADD_TAGS: ["semantics", "annotation"],
  ADD_ATTR: ["encoding"],
  FORBID_TAGS: ["form", "input", "button", "textarea", "select", "style", "iframe", "object", "embed", "a", "img"],
};

/** A formula shown as its source, as code: beyond what may be typeset. */
export function formulaSourceHtml(tex: string): string {
  return `<code class="math-source">${escapeMathSource(tex)}</code>`;
}

const OPTIONS = {
  throwOnError: false, // a bad formula shows in place, in the error colour
  trust: false,
  maxSize: MAX_SIZE_EM,
  maxExpand: MAX_EXPANSIONS,
} as const;

// What formulas cost, by TeX: read on the tree the typesetter parses them into.
const costs = new Map<string, FormulaCost>();

/**
 * What a formula will cost to typeset, and why it may not be (see `formulaTooCostly`), measured
 * on the tree the typesetter builds of it. Only once the typesetter is ready.
 */
export function formulaCost(tex: string): FormulaCost {
  const k = katex;
  if (!k) return { why: "not ready", boxes: 0 };
  let cost = costs.get(tex);
  if (!cost) {
    cost = formulaTooCostly(tex, (t) => k.__parse(t, OPTIONS));
    if (costs.size >= CACHE_LIMIT) costs.delete(costs.keys().next().value!);
    costs.set(tex, cost);
  }
  return cost;
}

function typeset(k: Katex, tex: string, display: boolean): string {
  try {
    const html = k.renderToString(tex, { ...OPTIONS, displayMode: display });
    return typesetTooLarge(html) ? formulaSourceHtml(tex) : html;
  } catch {
    return `<span class="katex-error">${escapeMathSource(tex)}</span>`;
  }
}

/** Typesets formulas by key, sanitised together in one pass, into the cache; answers their HTML. */
function typesetInto(k: Katex, keys: readonly string[]): string[] {
  const raw = keys.map((key) => `<span>${typeset(k, key.slice(1), key[0] === "D")}</span>`).join("");
  purifier ??= DOMPurify(window);
  const clean = purifier.sanitize(raw, { ...KATEX_PROFILE, RETURN_DOM_FRAGMENT: true }) as DocumentFragment;
  const parts = [...clean.children];
  return keys.map((key, i) => {
    const html = parts[i]?.innerHTML ?? "";
    if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value!);
    cache.set(key, html);
    return html;
  });
}

const pendingHtml = (tex: string) => `<span class="math-pending">${escapeMathSource(tex)}</span>`;

/**
 * The HTML of formulas, in order: typeset when the typesetter is ready (errors shown in place),
 * else each source in a pending span, and the load starts. The new ones are sanitised together,
 * in one pass. Those that `typesetting` leaves to the tasks between frames show pending (see
 * `mathTypesetRound`); `pending` says whether any does.
 */
export function formulasHtml(
  list: readonly { tex: string; display: boolean }[],
  typesetting: Typesetting = "now",
): string[] & { pending?: boolean } {
  if (list.length === 0) return [];
  const k = katex;
  if (!k) {
    void loadMath();
    return list.map((f) => pendingHtml(f.tex));
  }
  const keys = list.map((f) => (f.display ? "D" : "I") + f.tex);
  const made = new Map<string, string>();
  const missing: string[] = [];
  for (const key of keys) {
    const hit = cache.get(key);
    if (hit !== undefined) made.set(key, hit);
    else if (!made.has(key)) {
      made.set(key, pendingHtml(key.slice(1)));
      missing.push(key);
    }
  }
  const out: string[] & { pending?: boolean } = keys.map(() => "");
  let now = typesetting === "now" ? missing.length : 0;
  if (typesetting === "soon") {
    const started = performance.now();
    while (now < missing.length && performance.now() - started < AT_ONCE_MS) {
      const group = missing.slice(now, now + AT_ONCE_GROUP);
      typesetInto(k, group).forEach((html, i) => made.set(group[i], html));
      now += group.length;
    }
  } else if (now > 0) {
    typesetInto(k, missing).forEach((html, i) => made.set(missing[i], html));
  }
  if (now < missing.length) {
    const left = new Set(missing.slice(now));
    for (const key of left) waiting.add(key);
    scheduleWaiting();
    out.pending = true;
  }
  keys.forEach((key, i) => (out[i] = made.get(key)!));
  return out;
}

/** The HTML of one formula (see `formulasHtml`). */
export const formulaHtml = (tex: string, display: boolean): string => formulasHtml([{ tex, display }])[0];
