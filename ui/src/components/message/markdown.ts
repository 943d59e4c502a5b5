// Tutor text to safe HTML: Markdown (GitHub flavour, single line breaks kept) with formulas,
// sanitised, then the typeset formulas spliced in. Nothing in the result can run script,
// submit a form, restyle the page or navigate the window.
import DOMPurify from "dompurify";
import { Marked, type Token, type TokenizerAndRendererExtension, type Tokens } from "marked";
import { blockMathStart, inlineMathStart, matchBlockMath, matchInlineMath, type MathMatch } from "./math-syntax";
import {
  canPay,
  formulaBudget,
  markdownChunks,
  markdownTooDeep,
  noFormulas,
  pay,
  spendFormula,
  type FormulaBudget,
} from "./bounds";
import {
  escapeMathSource,
  formulaCost,
  formulaSourceHtml,
  formulasHtml,
  mathReady,
  type Typesetting,
} from "./typesetter";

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

const FORBIDDEN_TAGS = [
  "form",
  "input",
  "button",
  "textarea",
  "select",
  "style",
  "iframe",
  "object",
  "embed",
  // Nothing from outside is loaded: media elements go with their sources.
  "audio",
  "video",
  "source",
  "track",
  "picture",
  "image",
  "use",
];

// Styles, and the sizes HTML still takes as attributes: a picture or a table cell said to be
// 100,000 pixels tall would make the message as tall. Pictures are sized by the style sheet.
const FORBIDDEN_ATTRIBUTES = [
  "style",
  "srcset",
  "width",
  "height",
  "size",
  "border",
  "cellpadding",
  "cellspacing",
  "hspace",
  "vspace",
];

// The only classes rendered text keeps: those our own Markdown rendering writes. A class or id
// of the interface would give tutor HTML the interface's styles (a full-window overlay, say).
const OWN_CLASS = /^(?:math-block|language-[\w+#-]{1,40})$/;
// Only pictures carried inside the reply itself.
const IMAGE_DATA_URL = /^data:image\/(?:png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]*$/i;

let purifier: ReturnType<typeof DOMPurify> | undefined;

function sanitiser() {
  if (!purifier) {
    purifier = DOMPurify(window);
    purifier.addHook("uponSanitizeAttribute", (node, data) => {
      if (data.attrName === "id") {
        data.keepAttr = false;
      } else if (data.attrName === "class") {
        const own = data.attrValue.split(/\s+/).filter((c) => OWN_CLASS.test(c));
        if (own.length === 0) data.keepAttr = false;
        else data.attrValue = own.join(" ");
      } else if (data.attrName.startsWith("data-") && data.attrName !== "data-zq-slot") {
        data.keepAttr = false;
      }
      void node;
    });
    purifier.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A") {
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer");
      } else if (node.tagName === "IMG") {
        const src = node.getAttribute("src") ?? "";
        if (!IMAGE_DATA_URL.test(src)) node.remove();
        else node.removeAttribute("srcset");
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

/**
 * Plain text cut into the pieces it is shown in, so that the pieces out of sight can skip
 * layout: about 16 KB each, at a line end where there is one. A piece depends only on the text
 * from its start, so the pieces of a text that grows at its end stay, but for the last.
 */
export function plainTextPieces(text: string): string[] {
  const PIECE = 16 * 1024;
  const pieces: string[] = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + PIECE);
    if (end < text.length) {
      // The last line end within this piece: searched from its end, the search would run on to
      // the start of the text when the piece has none.
      const line = text.slice(at + 1, end + 1).lastIndexOf("\n");
      if (line >= 0) end = at + 1 + line + 1;
      else if (/[\uD800-\uDBFF]/.test(text[end - 1])) end--; // never between the halves of a character
    }
    pieces.push(text.slice(at, end));
    at = end;
  }
  return pieces;
}

/** Text shown as it is, in place of Markdown that could not be drawn. */
export function plainTextHtml(text: string): string {
  return plainTextPieces(text)
    .map((piece) => `<p class="md-plain">${escapeMathSource(piece).replace(/"/g, "&quot;")}</p>`)
    .join("");
}

/** A text drawn as Markdown, with what its formulas took from the message's budget. */
export interface RenderedText extends FormulaBudget {
  html: string;
}

/**
 * A text drawn as Markdown, with what its formulas took from the message's budget: formulas
 * typeset, their TeX and the boxes they build.
 */
interface Rendered extends FormulaBudget {
  html: string;
  /** Some formula was shown as source because the budget ran out. */
  cut: boolean;
  /** Some formula shows pending, to be typeset between frames. */
  pending?: boolean;
  /** The same drawing with the formulas typeset since, while some shows pending. */
  settle?: () => Rendered;
  /** Drawn with a message's whole budget: drawn so again for a whole budget, even when cut. */
  whole?: boolean;
}

const WHOLE = formulaBudget();
const isWhole = (budget?: FormulaBudget) => !!budget && canPay(budget, WHOLE) && canPay(WHOLE, budget);
const unlimited = (): FormulaBudget => ({ formulas: Infinity, tex: Infinity, boxes: Infinity });

function render(text: string, budget?: FormulaBudget, typesetting: Typesetting = "now"): Rendered {
  if (markdownTooDeep(text)) return { html: plainTextHtml(text), ...noFormulas(), cut: false };
  formulas = [];
  slotNonce = newNonce();
  let clean: string;
  let found: MathToken[];
  try {
    // Piece by piece: the parser slows down more than in proportion to the text it is given.
    // The open block of a growing reply was read just before, when the reply was cut into blocks.
    const chunks = markdownChunks(text);
    const read = chunks.length === 1 && lastRead?.source === text ? lastRead.tokens : undefined;
    const html = read ? marked.parser(read) : chunks.map((chunk) => marked.parse(chunk, { async: false })).join("");
    clean = sanitiser().sanitize(html, {
      FORBID_TAGS: FORBIDDEN_TAGS,
      FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
    }) as string;
    found = formulas;
  } catch {
    // Whatever the parser could not cope with is still the tutor's text.
    return { html: plainTextHtml(text), ...noFormulas(), cut: false };
  } finally {
    formulas = [];
  }
  // Which formulas are typeset: those within their own bounds, while the budget lasts.
  const out: Rendered = { html: "", ...noFormulas(), cut: false, whole: isWhole(budget) };
  const left = budget ?? unlimited();
  const typeset: number[] = [];
  const shown = found.map((f, i) => {
    if (!mathReady()) return undefined; // shown as pending source, which costs nothing
    // Parsed whatever the budget: the text's Markdown bounds the TeX read.
    const cost = formulaCost(f.tex);
    if (cost.why) return formulaSourceHtml(f.tex);
    if (!spendFormula(left, f.tex, cost.boxes)) {
      out.cut = true;
      return formulaSourceHtml(f.tex);
    }
    out.formulas++;
    out.tex += f.tex.length;
    out.boxes += cost.boxes;
    typeset.push(i);
    return undefined;
  });
  // How tall they stand is measured once the page has laid them out (heights.ts).
  // Before the typesetter is ready, every formula shows as its pending source.
  if (!mathReady()) formulasHtml(found).forEach((html, i) => (shown[i] = html));
  const slots = new RegExp(`<span data-zq-slot="${slotNonce}-(\\d+)"></span>`, "g");
  // The formulas typeset into their places; while some waits, the same again with those done since.
  const splice = (mode: Typesetting): Rendered => {
    const html = formulasHtml(
      typeset.map((i) => found[i]),
      mode,
    );
    typeset.forEach((i, k) => (shown[i] = html[k]));
    const done: Rendered = { ...out, html: clean.replace(slots, (_, i: string) => shown[Number(i)] ?? "") };
    if (html.pending) {
      done.pending = true;
      done.settle = () => splice("later"); // those typeset since are in the typesetter's cache
    }
    return done;
  };
  return splice(typesetting);
}

// Each Markdown text of a stored message is rendered once per distinct text (and again when the
// typesetter becomes ready), within a budget of characters of source and HTML rather than a
// count of texts: the screens of a few long sessions stay in it whatever their messages' count,
// so going back to a session draws it from here, and its memory stays bounded (about 8 MB at
// most, as the engine keeps most of these strings at one or two bytes a character).
const cache = new Map<string, Rendered>();
export const MARKDOWN_CACHE_CHARS = 4_000_000;
let cachedChars = 0;
let cachedWithMath = false;

/** Characters of source and HTML the cache holds. */
export const markdownCachedChars = () => cachedChars;

function remember(text: string, done: Rendered) {
  const size = text.length + done.html.length;
  // A text larger than the whole budget would only push everything else out.
  if (size > MARKDOWN_CACHE_CHARS / 4) return;
  cache.set(text, done);
  cachedChars += size;
  for (const [k, v] of cache) {
    if (cachedChars <= MARKDOWN_CACHE_CHARS) break;
    cache.delete(k);
    cachedChars -= k.length + v.html.length;
  }
}

/**
 * Markdown text in, sanitised HTML text out. Reads the math-ready flag. With a budget, the
 * formulas typeset are taken out of it, and those it cannot pay for show as their source. With
 * `reuseDrawn`, the HTML a growing reply drew for this same text is taken if it was offered.
 */
export function renderMarkdown(text: string, budget?: FormulaBudget, options?: { reuseDrawn?: boolean }): string {
  return renderCached(text, budget, "now", options?.reuseDrawn).html;
}

/** Drawn Markdown whose formulas may still be typeset between frames. */
export interface Settling {
  html: string;
  /** While some formula shows pending: the same drawing with the formulas typeset since. */
  settle?: () => Settling;
}

/**
 * As `renderMarkdown`, for a view that draws again as formulas get typeset: those never typeset
 * before are typeset for a few milliseconds, the rest between frames (`mathTypesetRound`), and
 * `settle` then fills them in without reading the text again.
 */
export function renderMarkdownSoon(text: string, budget?: FormulaBudget, options?: { reuseDrawn?: boolean }): Settling {
  const settling = (done: Rendered): Settling => ({
    html: done.html,
    settle:
      done.settle &&
      (() => {
        const again = done.settle!();
        if (!again.pending) keep(text, again);
        return settling(again);
      }),
  });
  return settling(renderCached(text, budget, "soon", options?.reuseDrawn));
}

/**
 * A block of a reply still arriving, drawn once for each of its many texts: it is not kept
 * (only a cached text is read), and its formulas never typeset before show pending and are
 * typeset between frames (`mathTypesetRound`), `pending` telling whether any does.
 */
export function renderGrowing(text: string, budget: FormulaBudget): { html: string; pending: boolean; cut: boolean } {
  const done = renderCached(text, budget, "later");
  return { html: done.html, pending: !!done.pending, cut: done.cut };
}

// The text a growing reply has drawn last, and how to have it whole: when the reply is stored,
// its message draws the same text at once, which would otherwise be rendered again from the start.
let drawnLast: { text: string; whole: () => RenderedText | undefined } | undefined;

/** Offers the HTML of a growing text as drawn so far, for a whole rendering of the same text. */
export function offerDrawn(text: string, whole: () => RenderedText | undefined) {
  drawnLast = { text, whole };
}

/** Forgets an offer that a growing text's view made, when the view goes. */
export function forgetDrawn(whole: () => RenderedText | undefined) {
  if (drawnLast?.whole === whole) drawnLast = undefined;
}

/** The drawn growing text, when it is this text and it may pay for its formulas. */
function takeDrawn(text: string, budget?: FormulaBudget): Rendered | undefined {
  if (drawnLast?.text !== text) return undefined;
  const done = drawnLast.whole();
  drawnLast = undefined;
  if (!done || (budget && !canPay(budget, done))) return undefined;
  if (budget) pay(budget, done);
  return { ...done, cut: false };
}

/** Keeps a drawing for its text: one whose formulas all fit, or one drawn with a whole budget. */
function keep(text: string, done: Rendered) {
  if (done.pending || (done.cut && !done.whole)) return;
  const hit = cache.get(text);
  if (hit) {
    cache.delete(text);
    cachedChars -= text.length + hit.html.length;
  }
  remember(text, done);
}

function renderCached(
  text: string,
  budget?: FormulaBudget,
  typesetting: Typesetting = "now",
  reuseDrawn = false,
): Rendered {
  const withMath = mathReady();
  if (withMath !== cachedWithMath) {
    cache.clear();
    cachedChars = 0;
    cachedWithMath = withMath;
  }
  const hit = cache.get(text);
  const fits = (done: Rendered) => (done.cut ? done.whole && isWhole(budget) : !budget || canPay(budget, done));
  if (hit && fits(hit)) {
    if (budget) pay(budget, hit);
    cache.delete(text); // keep recently used texts longest
    cache.set(text, hit);
    return hit;
  }
  const done = (reuseDrawn && takeDrawn(text, budget)) || render(text, budget, typesetting);
  if (typesetting !== "later") keep(text, done);
  return done;
}

// Text that changes nothing before it when it is added at the end of a paragraph: letters,
// spaces and the punctuation that opens or closes nothing (no emphasis or code marker, bracket,
// dollar sign, digit, entity, markup or line end).
const INERT_TEXT = /^[\p{L}\p{M} .,?'"%…—“”‘’«»]+$/u;

/**
 * Whether `added`, put at the end of the paragraph drawn from `source` as `html`, is drawn as
 * that text at the end of the same paragraph, so that the paragraph need not be read again: the
 * paragraph ends in such text too (nothing there that the new text could close or turn into
 * something else), and the word it ends with, continued, does not become an address.
 */
export function appendsAsText(source: string, html: string | undefined, added: string): boolean {
  if (!html?.startsWith("<p>") || !html.endsWith("</p>\n") || html.lastIndexOf("<p>") !== 0) return false;
  if (!INERT_TEXT.test(added) || !INERT_TEXT.test(source.slice(-1))) return false;
  let word = source.length;
  while (word > 0 && source[word - 1] !== " ") word--;
  return !/www\.|:\/\/|@/i.test(source.slice(word) + added);
}

// The last block `markdownBlocks` cut, with the tokens the lexer read for it there: drawing that
// block, as a growing reply does at once, need not read it again.
let lastRead: { source: string; tokens: Token[] } | undefined;

/**
 * Whether text after a block can still change it. A block that ends with a blank line is
 * closed, unless it is a list or indented code (an indented line after the blank continues
 * either) or holds display math still open.
 */
function blockMayContinue(block: string): boolean {
  if (!/\n[ \t]*\n$/.test(block)) return true;
  const first = block.slice(0, block.indexOf("\n"));
  if (/^(?: {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)| {4}|\t)/.test(first)) return true;
  return block.split("$$").length % 2 === 0 || block.lastIndexOf("\\[") > block.lastIndexOf("\\]");
}

/**
 * Markdown text cut into its top-level blocks (the space after a block goes with it), whose
 * texts joined give the text back; the whole text as one block when a link definition may
 * reach from one block into another. Each block renders alone as it does within the text.
 *
 * `previous` is the answer for an earlier text that this one continues: only its last block is
 * read again, and the one before it unless it is closed, since what comes next can still change
 * them (a line that turns a paragraph into a heading or a table, an indented line that continues
 * a list); the blocks before them are closed. Reading the whole text again on every delta costs
 * more than drawing.
 */
export function markdownBlocks(text: string, previous?: readonly string[]): string[] {
  let kept: string[] = [];
  if (previous && previous.length > 1 && text.startsWith(previous.join(""))) {
    kept = previous.slice(0, blockMayContinue(previous[previous.length - 2]) ? -2 : -1);
  }
  const offset = kept.reduce((n, b) => n + b.length, 0);
  let rest = text.slice(offset);
  // Text the parser cannot take is drawn whole, as plain text.
  if (markdownTooDeep(rest)) return [text];
  // A long new stretch (a large delta) is cut into pieces first; only the last one is read.
  const pieces = markdownChunks(rest);
  if (pieces.length > 1) {
    rest = pieces.pop()!;
    kept = kept.concat(pieces);
  }
  let tokens: ReturnType<typeof marked.lexer>;
  try {
    tokens = marked.lexer(rest);
  } catch {
    return [text];
  }
  if (Object.keys(tokens.links).length > 0) return [text];
  // Where each block after the first starts. The lexer may rewrite white space at the end,
  // so the last block runs to the end of the text; one that normalised line ends earlier on is
  // drawn whole.
  const starts = [0];
  let lastToken = 0;
  let at = 0;
  let prefix = "";
  tokens.forEach((t, i) => {
    if (i > 0 && t.type !== "space") {
      starts.push(at);
      lastToken = i;
    }
    at += t.raw.length;
    if (i < tokens.length - 1) prefix += t.raw;
  });
  if (!rest.startsWith(prefix)) return [text];
  const blocks = kept.concat(starts.map((start, i) => rest.slice(start, starts[i + 1])));
  lastRead = { source: blocks[blocks.length - 1], tokens: tokens.slice(lastToken) };
  return blocks;
}
