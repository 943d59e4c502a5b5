// Tutor text to safe HTML: Markdown (GitHub flavour, single line breaks kept) with formulas,
// sanitised, then the typeset formulas spliced in. Nothing in the result can run script,
// submit a form, restyle the page or navigate the window.
import DOMPurify from "dompurify";
import { Marked, type TokenizerAndRendererExtension, type Tokens } from "marked";
import { blockMathStart, inlineMathStart, matchBlockMath, matchInlineMath, type MathMatch } from "./math-syntax";
import { formulaHtml, mathReady } from "./typesetter";

interface MathToken extends Tokens.Generic {
  tex: string;
  display: boolean;
}

// Filled by the renderers while one text is rendered; the slots hold the formulas' places
// until the sanitiser has run.
let formulas: MathToken[] = [];
let slotNonce = "";

function slot(token: MathToken): string {
  formulas.push(token);
  return `<span data-zq-slot="${slotNonce}-${formulas.length - 1}"></span>`;
}

function mathExtension(
  name: string,
  level: "block" | "inline",
  start: (src: string) => number | undefined,
  match: (src: string) => MathMatch | undefined,
  render: (slot: string) => string,
): TokenizerAndRendererExtension {
  return {
    name,
    level,
    start,
    tokenizer(src: string) {
      const m = match(src);
      return m && { type: name, raw: m.raw, tex: m.tex, display: m.display };
    },
    renderer: (token) => render(slot(token as MathToken)),
  };
}

// Both come before the built-in rules, so "\(" and "$" reach them before escapes and text.
const marked = new Marked({
  gfm: true,
  breaks: true,
  extensions: [
    mathExtension("mathBlock", "block", blockMathStart, matchBlockMath, (s) => `<div class="math-block">${s}</div>`),
    mathExtension("mathInline", "inline", inlineMathStart, matchInlineMath, (s) => s),
  ],
});

const FORBIDDEN_TAGS = ["form", "input", "button", "textarea", "select", "style", "iframe", "object", "embed"];

let purifier: ReturnType<typeof DOMPurify> | undefined;

function sanitiser() {
  if (!purifier) {
    purifier = DOMPurify(window);
    purifier.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A") {
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer");
      }
    });
  }
  return purifier;
}

function newNonce(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

function render(text: string): string {
  formulas = [];
  slotNonce = newNonce();
  const html = marked.parse(text, { async: false });
  const clean = sanitiser().sanitize(html, {
    FORBID_TAGS: FORBIDDEN_TAGS,
    FORBID_ATTR: ["style"],
  }) as string;
  const found = formulas;
  formulas = [];
  const slots = new RegExp(`<span data-zq-slot="${slotNonce}-(\\d+)"></span>`, "g");
  return clean.replace(slots, (_, i: string) => {
    const f = found[Number(i)];
    return f ? formulaHtml(f.tex, f.display) : "";
  });
}

// The streaming reply renders many times a second; each Markdown segment is rendered once per
// distinct text (and again when the typesetter becomes ready).
const cache = new Map<string, string>();
const CACHE_LIMIT = 300;
let cachedWithMath = false;

/** Markdown text in, sanitised HTML text out. Reads the math-ready flag. */
export function renderMarkdown(text: string): string {
  const withMath = mathReady();
  if (withMath !== cachedWithMath) {
    cache.clear();
    cachedWithMath = withMath;
  }
  let html = cache.get(text);
  if (html === undefined) {
    html = render(text);
    if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value!);
    cache.set(text, html);
  } else {
    cache.delete(text); // keep recently used texts longest
    cache.set(text, html);
  }
  return html;
}
