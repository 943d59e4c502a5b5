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

/** A formula shown as its source, as code: beyond what may be typeset. */
export function formulaSourceHtml(tex: string): string {
  return `<code class="math-source">${escapeMathSource(tex)}</code>`;
}

function typeset(k: Katex, tex: string, display: boolean): string {
  try {
    return k.renderToString(tex, {
      displayMode: display,
      throwOnError: false, // a bad formula shows in place, in the error colour
      trust: false,
      maxSize: 20,
      maxExpand: 300,
    });
  } catch {
    return `<span class="katex-error">${escapeMathSource(tex)}</span>`;
  }
}

/**
 * The HTML of formulas, in order: typeset when the typesetter is ready (errors shown in place),
 * else each source in a pending span, and the load starts. The new ones are sanitised together,
 * in one pass.
 */
export function formulasHtml(list: readonly { tex: string; display: boolean }[]): string[] {
  if (list.length === 0) return [];
  const k = katex;
  if (!k) {
    void loadMath();
    return list.map((f) => `<span class="math-pending">${escapeMathSource(f.tex)}</span>`);
  }
  const keys = list.map((f) => (f.display ? "D" : "I") + f.tex);
  const made = new Map<string, string>();
  const missing: string[] = [];
  for (const key of keys) {
    const hit = cache.get(key);
    if (hit !== undefined) made.set(key, hit);
    else if (!made.has(key)) {
      made.set(key, "");
      missing.push(key);
    }
  }
  if (missing.length > 0) {
    const raw = missing.map((key) => `<span>${typeset(k, key.slice(1), key[0] === "D")}</span>`).join("");
    purifier ??= DOMPurify(window);
    const clean = purifier.sanitize(raw, { ...KATEX_PROFILE, RETURN_DOM_FRAGMENT: true }) as DocumentFragment;
    const parts = [...clean.children];
    missing.forEach((key, i) => {
      const html = parts[i]?.innerHTML ?? "";
      made.set(key, html);
      if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value!);
      cache.set(key, html);
    });
  }
  return keys.map((key) => made.get(key)!);
}

/** The HTML of one formula (see `formulasHtml`). */
export const formulaHtml = (tex: string, display: boolean): string => formulasHtml([{ tex, display }])[0];
