// What one tutor reply may cost to draw. A reply is hostile input: its Markdown, its formulas
// and its blocks are measured in one linear pass before anything parses or typesets them, and
// whatever is beyond these limits is shown as plain text or as the formula's source instead.
import { MAX_BLOCK_CHARS } from "../../tutor/protocol";

/**
 * Markdown a reply may have drawn as such; the text past it is shown as plain text. A long
 * lesson reply is a few kilobytes. In the window's script engine the Markdown parser takes
 * about 20 ms per kilobyte, and sanitising and laying out the result about as much again.
 */
export const MAX_MARKDOWN_CHARS = 16 * 1024;

/**
 * Containers (quotes and lists) one line may stand in. The parser recurses per level and its
 * cost grows with the square of the depth; no lesson nests more than a few.
 */
export const MAX_BLOCK_NESTING = 16;

/**
 * Inline markers (emphasis `*`, `_`, `~`, formula `$`, code and link openers) one paragraph may
 * hold. For each inline piece the parser reads the rest of its paragraph again, and nested
 * emphasis recurses: a paragraph of 1,000 formulas held the window for seconds.
 */
export const MAX_PARAGRAPH_MARKERS = 400;

/**
 * Characters of one reply's text drawn at all (of a finished reply, its text outside blocks);
 * the rest is stored and exported, and only counted on screen. A lesson reply is a few kilobytes: a megabyte is a book's worth, and drawing a
 * hundred megabytes, or reading them again at every frame of a reply still arriving, held the
 * window for seconds.
 */
export const MAX_REPLY_CHARS = 1 << 20;

/**
 * Characters of block bodies read to draw one finished reply, counted apart from its text: two
 * of the largest a block may be, read in a few hundred milliseconds; an honest reply's blocks
 * hold a few kilobytes.
 */
export const MAX_DRAWN_BLOCK_CHARS = 2 * MAX_BLOCK_CHARS;

/** Characters of TeX one formula may hold. */
export const MAX_TEX_CHARS = 4000;

/**
 * Fractions (and binomials and other stacked constructs) nested in each other. Laying out a
 * stacked construct measures its parts more than once, so the cost doubles with each level:
 * at 20 the window stops for seconds. Continued fractions in a lesson stay well below 8.
 */
export const MAX_FRACTION_DEPTH = 8;

/** Groups (braces, `\left`…`\right`) nested in one formula. */
export const MAX_GROUP_DEPTH = 32;

/**
 * Formulas typeset per message, and the TeX they may hold together; the rest show as source.
 * Typesetting, sanitising and laying out one formula takes about 6 ms in the window; a worked
 * lesson has a few dozen.
 */
export const MAX_FORMULAS = 80;
export const MAX_FORMULA_TEX = 16_000;

/**
 * The typesetter's cap on macro expansions in one formula. A formula that defines no macro of
 * its own only expands the typesetter's built-in ones, a few each (`\neq` 4, `\iff` 8): a
 * worked derivation of a lesson stays well under 100.
 */
export const MAX_EXPANSIONS = 300;

/**
 * The typesetter's cap on one size (`\rule`, `\kern`, `\raisebox`…), and how far, in either
 * direction, a typeset formula may reach. The cap only holds sizes back from growing: a size
 * below zero, or sizes stacked row after row, still reach as far as they say.
 */
export const MAX_SIZE_EM = 20;
export const MAX_FORMULA_EM = 200;

/**
 * Characters of a tutor label drawn where a name goes: a step of the lesson map, an idea on
 * the graph's canvas, a card's heading. Labels are a few words; the drawing of each grows with
 * its length, many times a frame on the canvas.
 */
export const MAX_LABEL_CHARS = 120;

/** Characters of one line of tutor text in a tooltip (an idea's statement). */
export const MAX_TIP_LINE_CHARS = 200;

/** Plain tutor text cut to `max` characters, "…" standing for the rest. */
export function clipText(text: string, max = MAX_LABEL_CHARS): string {
  if (text.length <= max) return text;
  let end = max - 1;
  if (/[\uD800-\uDBFF]/.test(text[end - 1])) end--; // never between the halves of a character
  return text.slice(0, end) + "…";
}

/** Options drawn on one question card; a choice question needs a handful. */
export const MAX_OPTIONS = 50;

const STACKED = new Set([
  "frac",
  "dfrac",
  "tfrac",
  "cfrac",
  "genfrac",
  "binom",
  "dbinom",
  "tbinom",
  "brace",
  "brack",
  "overset",
  "underset",
  "stackrel",
  "substack",
  "sfrac",
]);
// Infix forms stack the whole group they stand in.
const STACKED_INFIX = new Set(["over", "atop", "choose", "above", "brace", "brack"]);
// Commands that define a macro. A formula's bounds are read on its source, and a macro makes
// the source stand for far more than it shows: a tutor's formula needs none of its own.
const DEFINES = new Set([
  "def",
  "gdef",
  "edef",
  "xdef",
  "let",
  "futurelet",
  "newcommand",
  "renewcommand",
  "providecommand",
  "global",
]);

/** Why a formula is not typeset, or undefined when it may be. */
export function formulaTooCostly(tex: string): string | undefined {
  if (tex.length > MAX_TEX_CHARS) return "long";
  // One frame per open group (the first for the whole formula): whether it is an argument of a
  // stacked construct, how many stacked levels its content holds so far, and how many arguments
  // of a stacked construct were still due outside it.
  const frames = [{ stacked: false, inner: 0, outerPending: 0 }];
  let stackedDepth = 0;
  let pendingArgs = 0;
  const open = (isStacked: boolean) => {
    frames.push({ stacked: isStacked, inner: 0, outerPending: pendingArgs });
    pendingArgs = 0;
    if (isStacked) stackedDepth++;
    return frames.length - 1 <= MAX_GROUP_DEPTH && stackedDepth <= MAX_FRACTION_DEPTH;
  };
  const close = () => {
    if (frames.length === 1) return;
    const frame = frames.pop()!;
    if (frame.stacked) stackedDepth--;
    const parent = frames[frames.length - 1];
    parent.inner = Math.max(parent.inner, frame.inner + (frame.stacked ? 1 : 0));
    pendingArgs = frame.outerPending;
  };
  for (let i = 0; i < tex.length; i++) {
    const c = tex[i];
    if (c === "\\") {
      let j = i + 1;
      while (j < tex.length && /[A-Za-z]/.test(tex[j])) j++;
      const name = tex.slice(i + 1, j);
      i = Math.max(i + 1, j - 1); // a one-character command such as "\{" is skipped whole
      if (DEFINES.has(name)) {
        return "macro";
      } else if (name === "left") {
        if (!open(false)) return "deep";
      } else if (name === "right") {
        close();
      } else if (STACKED.has(name)) {
        // Each argument (a group or a single token) stands one level deeper.
        if (pendingArgs > 0) pendingArgs--;
        pendingArgs += name === "genfrac" ? 6 : 2;
        if (stackedDepth + 1 > MAX_FRACTION_DEPTH) return "deep";
      } else if (STACKED_INFIX.has(name)) {
        // "{a \over b}": the whole group is stacked, over what it holds already.
        const top = frames[frames.length - 1];
        if (!top.stacked) {
          top.stacked = true;
          stackedDepth++;
        }
        if (stackedDepth + top.inner > MAX_FRACTION_DEPTH) return "deep";
      } else if (pendingArgs > 0) {
        pendingArgs--;
      }
    } else if (c === "{") {
      const isStacked = pendingArgs > 0;
      if (isStacked) pendingArgs--;
      if (!open(isStacked)) return "deep";
    } else if (c === "}") {
      close();
    } else if (pendingArgs > 0 && !/\s/.test(c)) {
      pendingArgs--; // a single-token argument ("\frac12") holds no further group
    }
  }
  return undefined;
}

/**
 * Whether a typeset formula reaches further than it may, in any direction: a length in its
 * HTML, a style or a MathML size, beyond `MAX_FORMULA_EM`. A `width` attribute is left out:
 * the typesetter draws its stretchy pieces (roots, arrows, braces) 400 em wide and clips them,
 * and a width of its MathML has its twin in the margins of its HTML.
 */
export function typesetTooLarge(html: string): boolean {
  for (const m of html.matchAll(/([\w-]+)(:|=")\s*-?(\d+(?:\.\d*)?)em/g)) {
    if (Number(m[3]) > MAX_FORMULA_EM && !(m[1] === "width" && m[2] === '="')) return true;
  }
  return false;
}

/** What the formulas of one message may still cost. */
export interface FormulaBudget {
  formulas: number;
  tex: number;
}

export const formulaBudget = (): FormulaBudget => ({ formulas: MAX_FORMULAS, tex: MAX_FORMULA_TEX });

/** Takes one formula out of the budget; false when the budget cannot pay for it. */
export function spendFormula(budget: FormulaBudget, tex: string): boolean {
  if (budget.formulas <= 0 || budget.tex < tex.length) return false;
  budget.formulas--;
  budget.tex -= tex.length;
  return true;
}

/**
 * What the tutor texts drawn together may still cost: the formulas of a message, and the
 * characters of it drawn as Markdown. A text drawn outside a message (a question's option, an
 * idea's card, a review question) has such a budget of its own.
 */
export interface TextBudget extends FormulaBudget {
  markdown: number;
}

export const textBudget = (): TextBudget => ({ ...formulaBudget(), markdown: MAX_MARKDOWN_CHARS });

/**
 * A text cut where the budget's Markdown runs out, cutting at a blank line where there is one:
 * the part to draw as Markdown, taken out of the budget, and the rest, to show as plain text.
 */
export function spendMarkdown(budget: TextBudget, text: string): [markdown: string, plain: string] {
  const [cut] = splitAtMarkdownLimit([text], budget.markdown);
  budget.markdown -= cut[0].length;
  return cut;
}

/**
 * Whether Markdown is too deeply nested to parse safely: a line inside more containers than
 * allowed, or a paragraph with more emphasis markers. Linear; fenced code is not counted.
 */
export function markdownTooDeep(text: string): boolean {
  let fence: string | undefined;
  let markers = 0;
  let at = 0;
  while (at <= text.length) {
    let end = text.indexOf("\n", at);
    if (end < 0) end = text.length;
    const line = text.slice(at, end);
    at = end + 1;
    const trimmed = line.trimStart();
    const fenceMark = /^(`{3,}|~{3,})/.exec(trimmed)?.[1];
    if (fence) {
      if (fenceMark && fenceMark[0] === fence[0] && fenceMark.length >= fence.length) fence = undefined;
      continue;
    }
    if (fenceMark) {
      fence = fenceMark;
      continue;
    }
    if (trimmed === "") {
      markers = 0; // a blank line ends the paragraph
      continue;
    }
    if (lineNesting(line) > MAX_BLOCK_NESTING) return true;
    for (let i = 0; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 42 || c === 95 || c === 126 || c === 36 || c === 96 || c === 91) markers++; // * _ ~ $ ` [
    }
    if (markers > MAX_PARAGRAPH_MARKERS) return true;
  }
  return false;
}

/** How many containers a line opens or stands in: quote markers, list markers, indentation. */
function lineNesting(line: string): number {
  let depth = 0;
  let indent = 0;
  let listed = false;
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === " ") {
      indent++;
      i++;
    } else if (c === "\t") {
      indent += 4;
      i++;
    } else if (c === ">") {
      depth++;
      i++;
    } else {
      const m = /^(?:[-*+]|\d{1,9}[.)])(?=\s|$)/.exec(line.slice(i, i + 11));
      if (!m) break;
      depth++;
      listed = true;
      i += m[0].length;
    }
  }
  // A nested list item stands at least two columns further in than its parent; without a list
  // marker, indentation is code or a continuation line.
  return listed ? depth + Math.floor(indent / 2) : depth;
}

/**
 * The Markdown segments of one message cut to the size drawn as Markdown: each segment's text
 * to draw as Markdown, and the rest of it as plain text. Cuts at a blank line where there is
 * one, so blocks stay whole.
 */
export function splitAtMarkdownLimit(texts: readonly string[], limit = MAX_MARKDOWN_CHARS): [string, string][] {
  let left = limit;
  return texts.map((text) => {
    if (text.length <= left) {
      left -= text.length;
      return [text, ""];
    }
    let cut = left > 0 ? text.lastIndexOf("\n\n", left) : -1;
    if (cut <= 0) cut = Math.max(0, left);
    left = 0;
    return [text.slice(0, cut), text.slice(cut)];
  });
}

/**
 * Markdown cut into pieces of about `target` characters that parse alone as they do within
 * the text: cuts only after a blank line, before a line that starts at the margin, outside
 * fenced code and display formulas. The whole text as one piece when a link definition may
 * reach across pieces. Linear; the parser's cost grows faster than the text it is given.
 */
export function markdownChunks(text: string, target = 4096): string[] {
  if (text.length <= target || /^ {0,3}\[[^\]\n]+\]:/m.test(text)) return [text];
  const chunks: string[] = [];
  let start = 0;
  let fence: string | undefined;
  let math: "$$" | "\\[" | undefined;
  let blank = false;
  let at = 0;
  while (at < text.length) {
    let end = text.indexOf("\n", at);
    if (end < 0) end = text.length;
    const line = text.slice(at, end);
    if (!fence && !math && blank && at - start >= target && /^[^\s]/.test(line)) {
      chunks.push(text.slice(start, at));
      start = at;
    }
    const trimmed = line.trimStart();
    const fenceMark = /^(`{3,}|~{3,})/.exec(trimmed)?.[1];
    if (fence) {
      if (fenceMark && fenceMark[0] === fence[0] && fenceMark.length >= fence.length) fence = undefined;
    } else if (math) {
      if (line.includes(math === "$$" ? "$$" : "\\]")) math = undefined;
    } else if (fenceMark && line.length - trimmed.length <= 3) {
      fence = fenceMark;
    } else if (line.split("$$").length % 2 === 0) {
      math = "$$";
    } else if (line.includes("\\[") && !line.includes("\\]", line.lastIndexOf("\\["))) {
      math = "\\[";
    }
    blank = trimmed === "";
    at = end + 1;
  }
  chunks.push(text.slice(start));
  return chunks;
}
