// The math typesetter, loaded once and late: formulas show as their escaped source until it
// is ready, and every Markdown view renders again when it becomes ready.
import DOMPurify from "dompurify";
import type katexType from "katex";
import { createSignal } from "solid-js";

type Katex = typeof katexType;

const [ready, setReady] = createSignal(false);
let katex: Katex | undefined;
let loading: Promise<void> | undefined;
let purifier: ReturnType<typeof DOMPurify> | undefined;
const cache = new Map<string, string>();
const CACHE_LIMIT = 500;

/** True once the typesetter has loaded; reading it inside a reactive scope tracks it. */
export const mathReady = ready;

// Formulas a growing reply asked for, typeset one per task between frames: a formula's first
// typesetting can take longer than a frame. The count of those done tells a view that drew
// them pending to draw them again.
const [typesetLater, setTypesetLater] = createSignal(0);
const waiting = new Map<string, { tex: string; display: boolean }>();
let waitingTask: ReturnType<typeof setTimeout> | undefined;

/** Changes each time formulas asked for with `later` are typeset; reading it tracks it. */
export const mathTypesetLater = typesetLater;

function typesetNext() {
  waitingTask = undefined;
  const [key, f] = waiting.entries().next().value ?? [];
  if (!key || !f) return;
  waiting.delete(key);
  formulaHtml(f.tex, f.display);
  if (waiting.size) waitingTask = setTimeout(typesetNext, 0);
  else setTypesetLater((n) => n + 1);
}

/** Loads the typesetter once; later calls share the same load. A failed load may be retried. */
export function loadMath(): Promise<void> {
  loading ??= import("./katex-chunk").then(
    (m) => {
      katex = m.default;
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

/**
 * The HTML of one formula: typeset when the typesetter is ready (errors shown in place),
 * else its source in a pending span, and the load starts. With `later`, a formula not yet
 * typeset also shows pending and is typeset in a task of its own (see mathTypesetLater).
 */
export function formulaHtml(tex: string, display: boolean, later = false): string {
  const pending = `<span class="math-pending">${escapeMathSource(tex)}</span>`;
  if (!katex) {
    void loadMath();
    return pending;
  }
  const key = (display ? "D" : "I") + tex;
  let html = cache.get(key);
  if (html === undefined && later) {
    waiting.set(key, { tex, display });
    waitingTask ??= setTimeout(typesetNext, 0);
    return pending;
  }
  if (html === undefined) {
    try {
      const raw = katex.renderToString(tex, {
        displayMode: display,
        throwOnError: false, // a bad formula shows in place, in the error colour
        trust: false,
        maxSize: 20,
        maxExpand: 300,
      });
      purifier ??= DOMPurify(window);
      html = purifier.sanitize(raw, KATEX_PROFILE) as string;
    } catch {
      html = `<span class="katex-error">${escapeMathSource(tex)}</span>`;
    }
    if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value!);
    cache.set(key, html);
  }
  return html;
}
