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

function render(text: string, later: boolean): string {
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
    return f ? formulaHtml(f.tex, f.display, later) : "";
  });
}

// Each stored message's Markdown is rendered once per distinct text (and again when the
// typesetter becomes ready), within a budget of characters of source and HTML: enough for the
// messages of a few long sessions' screens, whatever their count, and a bounded memory.
const cache = new Map<string, string>();
const CACHE_CHARS = 4_000_000;
let cachedChars = 0;
let cachedWithMath = false;

/**
 * Markdown text in, sanitised HTML text out. Reads the math-ready flag. `growing`: a block of
 * a reply still arriving, rendered once for each of its many texts: it is not kept, and its
 * formulas not yet typeset show pending and are typeset between frames (mathTypesetLater).
 */
export function renderMarkdown(text: string, growing = false): string {
  const withMath = mathReady();
  if (withMath !== cachedWithMath) {
    cache.clear();
    cachedChars = 0;
    cachedWithMath = withMath;
  }
  let html = cache.get(text);
  if (html === undefined && growing) return render(text, true);
  if (html === undefined) {
    html = render(text, false);
    cachedChars += text.length + html.length;
    cache.set(text, html);
    for (const [k, v] of cache) {
      if (cachedChars <= CACHE_CHARS || k === text) break;
      cache.delete(k);
      cachedChars -= k.length + v.length;
    }
  } else {
    cache.delete(text); // keep recently used texts longest
    cache.set(text, html);
  }
  return html;
}

/**
 * Markdown text cut into its top-level blocks (the space after a block goes with it), whose
 * texts joined give the text back; the whole text as one block when a link definition may
 * reach from one block into another. Each block renders alone as it does within the text.
 *
 * `previous` is the answer for an earlier text that this one continues: only its last two
 * blocks are read again, since what comes next can still change them (a line that turns a
 * paragraph into a heading or a table, an indented line that continues a list); the blocks
 * before them are closed. Reading the whole text again on every delta costs more than drawing.
 */
export function markdownBlocks(text: string, previous?: readonly string[]): string[] {
  let kept: string[] = [];
  if (previous && previous.length > 2) {
    if (text.startsWith(previous.join(""))) kept = previous.slice(0, -2);
  }
  const offset = kept.reduce((n, b) => n + b.length, 0);
  const rest = text.slice(offset);
  const tokens = marked.lexer(rest);
  if (Object.keys(tokens.links).length > 0) return [text];
  // Where each block after the first starts. The lexer may rewrite white space at the end,
  // so the last block runs to the end of the text; one that normalised line ends earlier on is
  // drawn whole.
  const starts = [0];
  let at = 0;
  let prefix = "";
  tokens.forEach((t, i) => {
    if (i > 0 && t.type !== "space") starts.push(at);
    at += t.raw.length;
    if (i < tokens.length - 1) prefix += t.raw;
  });
  if (!rest.startsWith(prefix)) return [text];
  return kept.concat(starts.map((start, i) => rest.slice(start, starts[i + 1])));
}
