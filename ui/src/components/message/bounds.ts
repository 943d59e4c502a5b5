// What one tutor reply may cost to draw. A reply is hostile input: its Markdown, its formulas
// and its blocks are measured in one linear pass before anything parses or typesets them, and
// whatever is beyond these limits is shown as plain text or as the formula's source instead.
import { cutText, MAX_BLOCK_CHARS } from "../../tutor/protocol";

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
 * Characters one reply's message draws at all: its text outside blocks, and its blocks' cards
 * and chips by what they draw (`drawnReply`); the rest is stored and exported, and only counted
 * on screen. A lesson reply is a few kilobytes: a megabyte is a book's worth, and drawing a
 * hundred megabytes, or reading them again at every frame of a reply still arriving, held the
 * window for seconds.
 */
export const MAX_REPLY_CHARS = 1 << 20;

/**
 * Characters of block bodies read to draw one reply: two of the largest a block may be, read in
 * a few hundred milliseconds; an honest reply's blocks hold a few kilobytes.
 */
export const MAX_DRAWN_BLOCK_CHARS = 2 * MAX_BLOCK_CHARS;

/** Characters of TeX one formula may hold. */
export const MAX_TEX_CHARS = 4000;

/**
 * Stacked constructs (fractions, binomials, anything over or under something else) nested in
 * each other. Laying out a stacked construct measures its parts more than once, so the cost
 * doubles with each level: at 20 the window stops for seconds. Continued fractions in a lesson
 * stay well below 8.
 */
export const MAX_FRACTION_DEPTH = 8;

/**
 * Levels nested in one formula, as the typesetter builds it: a group of its own (braces or any
 * other way to open one), `\left`…`\right`, a root, a script, a fraction, a matrix. The braces
 * around a command's argument are that argument, not a level of their own.
 */
export const MAX_GROUP_DEPTH = 32;

/**
 * Formulas typeset per message, and the TeX they may hold together; the rest show as source.
 * Typesetting, sanitising and laying out one formula takes about 6 ms in the window; a worked
 * lesson has a few dozen.
 */
export const MAX_FORMULAS = 80;
export const MAX_FORMULA_TEX = 16_000;

/**
 * Boxes the typeset formulas of a message may build together, as counted on their trees (see
 * `formulaTreeCost`), a box weighing more the deeper it is nested. Building, sanitising and
 * laying them out takes the window up to 80 µs a box: a worked lesson's formulas weigh two or
 * three thousand (an integral of a fraction with a root, beside a binomial, 100), a root nested
 * 31 deep 850, a matrix of 1,500 cells 6,600, a tree of fractions 8 deep 8,500, 120 pairs of
 * parentheses as tall as what they enclose 7,000.
 */
export const MAX_FORMULA_BOXES = 6000;

// Boxes the typesetter builds for a node beyond the one of its own: a vertical list for its
// parts (a fraction with its bar, a root with its sign, scripts, accents, lines over or under),
// and for each cell of a matrix.
const BOXES: Record<string, number> = {
  genfrac: 20,
  sqrt: 12,
  supsub: 10,
  accent: 10,
  accentUnder: 10,
  overline: 10,
  underline: 12,
  horizBrace: 12,
  xArrow: 14,
  enclose: 14,
  raisebox: 6,
  array: 12,
};
const CELL_BOXES = 1;
// A delimiter sized to what it encloses (`\left`, `\right`, `\middle`) is stacked from pieces
// once that is tall, which the tree does not tell: a dozen boxes and a drawn stretch as long as
// a fraction's, a brace more.
const delimiterBoxes = (delim: unknown) =>
  delim === "." ? 0 : typeof delim === "string" && /^\\(?:[{}]|[lr]brace)$/.test(delim) ? 40 : 28;
// A box is laid out again within each level around it: one nested 16 levels deep weighs two.
const DEPTH_WEIGHT = 16;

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
 * How tall a message's typeset formulas may stand added up, em of their font (about 16 pixels
 * each), as the page lays them out and draws them (see heights.ts): a few screens. A lesson's
 * formulas stand one or two em each, a display fraction three.
 */
export const MAX_FORMULAS_EM = 250;

/**
 * Characters of a tutor label drawn where a name goes: a step of the lesson map, an idea on
 * the graph's canvas, a card's heading. Labels are a few words; the drawing of each grows with
 * its length, many times a frame on the canvas.
 */
export const MAX_LABEL_CHARS = 120;

/** Characters of one line of tutor text in a tooltip (an idea's statement). */
export const MAX_TIP_LINE_CHARS = 200;

/**
 * Combining marks drawn on one character: Unicode's limit for text in a stream. The window lays
 * out every mark of a run over its letter again and again: 20,000 on one letter held it for
 * seconds. No script needs more than a handful.
 */
export const MAX_MARK_RUN = 30;

const LONG_MARK_RUN = new RegExp(`\\p{M}{${MAX_MARK_RUN + 1}}`, "u");
const MARK_RUN = new RegExp(`(\\p{M}{${MAX_MARK_RUN}})\\p{M}+`, "gu");

/** Tutor text as drawn: each run of combining marks cut to `MAX_MARK_RUN`. Linear. */
export const capMarkRuns = (text: string): string => (LONG_MARK_RUN.test(text) ? text.replace(MARK_RUN, "$1") : text);

/** Plain tutor text cut to `max` characters, "…" standing for the rest. */
export const clipText = (text: string, max = MAX_LABEL_CHARS): string => cutText(text, max);

/** Options drawn on one question card; a choice question needs a handful. */
export const MAX_OPTIONS = 50;

// Commands that define a macro. A tutor's formula needs none of its own, and a macro makes a
// short source stand for far more than it shows.
const DEFINES = /\\(?:def|gdef|edef|xdef|let|futurelet|newcommand|renewcommand|providecommand|global)(?![A-Za-z])/;

/** Why a formula's source is not typeset, or undefined when it may be parsed. */
export function formulaSourceTooCostly(tex: string): string | undefined {
  if (tex.length > MAX_TEX_CHARS) return "long";
  if (DEFINES.test(tex)) return "macro";
  return undefined;
}

/** What a formula will cost, read on the tree the typesetter parsed it into. */
export interface FormulaCost {
  /** Why it is not typeset, or undefined when it may be. */
  why?: string;
  /** Boxes it builds: what building, sanitising and laying it out grows with. */
  boxes: number;
}

// A node of the typesetter's tree: an object with a type, its children in its other fields,
// alone, in lists, or in lists of lists (a matrix's rows of cells).
interface TreeNode {
  type: string;
  [field: string]: unknown;
}

const isNode = (v: unknown): v is TreeNode =>
  typeof v === "object" && v !== null && !Array.isArray(v) && typeof (v as TreeNode).type === "string";

/** A node stacks its parts: a fraction, a binomial, anything set over or under something else. */
const stacks = (n: TreeNode) =>
  n.type === "genfrac" || (n.type === "supsub" && isNode(n.base) && n.base.type === "op" && n.base.limits === true);

/**
 * What a formula will cost, measured on the tree the typesetter parsed it into (the list of
 * nodes it answers), so every way of writing a group (braces, `\bgroup`, `\begingroup`, a
 * brace hidden by a comment, a macro) is measured as what it builds. Walked without recursion.
 */
export function formulaTreeCost(tree: unknown): FormulaCost {
  // Each entry: a value, the levels and stacked levels above it, and whether it stands alone
  // as a node's argument.
  const todo: [unknown, number, number, boolean][] = [[tree, 0, 0, false]];
  let boxes = 0;
  while (todo.length > 0) {
    const [value, depth, stacked, argument] = todo.pop()!;
    if (Array.isArray(value)) {
      for (const v of value) todo.push([v, depth, stacked, false]);
      continue;
    }
    if (!isNode(value)) continue;
    let built = 1 + (BOXES[value.type] ?? 0);
    if (value.type === "array" && Array.isArray(value.body)) {
      for (const row of value.body) if (Array.isArray(row)) built += CELL_BOXES * row.length;
    }
    if (value.type === "leftright") built += delimiterBoxes(value.left) + delimiterBoxes(value.right);
    if (value.type === "middle") built += delimiterBoxes(value.delim);
    boxes += built * (1 + depth / DEPTH_WEIGHT);
    const children = Object.entries(value).filter(([k, v]) => k !== "loc" && typeof v === "object" && v !== null);
    if (children.length === 0) continue;
    // The braces of an argument are the argument itself; a group in a list is a level.
    const level = value.type === "ordgroup" && argument ? depth : depth + 1;
    const stack = stacks(value) ? stacked + 1 : stacked;
    if (level > MAX_GROUP_DEPTH || stack > MAX_FRACTION_DEPTH) return { why: "deep", boxes: Math.ceil(boxes) };
    for (const [, v] of children) todo.push([v, level, stack, !Array.isArray(v)]);
  }
  return { boxes: Math.ceil(boxes) };
}

/**
 * What one formula costs: its source read first, then the tree `parse` builds of it (the
 * typesetter's own parser). A formula the parser refuses shows its error in place, which costs
 * little; one nested too deep for the parser's stack is too deep.
 */
export function formulaTooCostly(tex: string, parse: (tex: string) => unknown): FormulaCost {
  const why = formulaSourceTooCostly(tex);
  if (why) return { why, boxes: 0 };
  let tree: unknown;
  try {
    tree = parse(tex);
  } catch (e) {
    return e instanceof RangeError ? { why: "deep", boxes: 0 } : { boxes: 0 };
  }
  return formulaTreeCost(tree);
}

// A length in the typesetter's HTML or MathML, in any form a number takes there: signed,
// with a fraction, in exponent form, or not a finite number at all.
const LENGTH = /([\w-]+)(:|=")\s*([+-]?(?:\d+\.?\d*(?:e[+-]?\d+)?|\.\d+(?:e[+-]?\d+)?|Infinity|NaN))em/gi;

/**
 * Whether a typeset formula reaches further than it may, in any direction: a length in its
 * HTML, a style or a MathML size, beyond `MAX_FORMULA_EM`. A `width` attribute is left out:
 * the typesetter draws its stretchy pieces (roots, arrows, braces) 400 em wide and clips them,
 * and a width of its MathML has its twin in the margins of its HTML.
 */
export function typesetTooLarge(html: string): boolean {
  for (const m of html.matchAll(LENGTH)) {
    if (m[1] === "width" && m[2] === '="') continue;
    const size = Math.abs(Number(m[3]));
    if (!(size <= MAX_FORMULA_EM)) return true;
  }
  return false;
}

/** What the formulas of one message may still cost. */
export interface FormulaBudget {
  formulas: number;
  tex: number;
  /** Boxes they build (see `MAX_FORMULA_BOXES`). */
  boxes: number;
}

export const formulaBudget = (): FormulaBudget => ({
  formulas: MAX_FORMULAS,
  tex: MAX_FORMULA_TEX,
  boxes: MAX_FORMULA_BOXES,
});

/** Nothing spent: the start of a count of what formulas took out of a budget. */
export const noFormulas = (): FormulaBudget => ({ formulas: 0, tex: 0, boxes: 0 });

const FIELDS = ["formulas", "tex", "boxes"] as const;

/** Whether the budget can pay for what formulas drawn before took. */
export const canPay = (budget: FormulaBudget, cost: FormulaBudget) => FIELDS.every((f) => budget[f] >= cost[f]);

/** Takes what formulas cost out of a budget (`sign` -1 gives it back). */
export function pay(budget: FormulaBudget, cost: FormulaBudget, sign = 1) {
  for (const f of FIELDS) budget[f] -= sign * cost[f];
}

/** What was taken out of `budget` since it stood at `before`. */
export function spentSince(before: FormulaBudget, budget: FormulaBudget): FormulaBudget {
  const spent = { ...before };
  pay(spent, budget);
  return spent;
}

/**
 * Takes one formula out of the budget, its source and the `boxes` it builds; false when the
 * budget cannot pay for it.
 */
export function spendFormula(budget: FormulaBudget, tex: string, boxes = 0): boolean {
  if (budget.formulas <= 0 || budget.tex < tex.length || budget.boxes < boxes) return false;
  budget.formulas--;
  budget.tex -= tex.length;
  budget.boxes -= boxes;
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
