// Where formulas stand in tutor text. The tutor writes TeX between dollar signs or between
// backslash-parenthesis and backslash-bracket pairs; prices such as "R$5 e $6" must stay text.

export interface MathMatch {
  /** The whole source the formula takes, delimiters included. */
  raw: string;
  /** The TeX between the delimiters. */
  tex: string;
  display: boolean;
}

const BLOCK_DOLLARS = /^\$\$([\s\S]+?)\$\$/;
const BLOCK_BRACKETS = /^\\\[([\s\S]+?)\\\]/;
const INLINE_DOLLARS = /^\$\$([^$]+?)\$\$/;
const INLINE_PARENS = /^\\\(([\s\S]+?)\\\)/;
// One dollar sign, then characters that are neither line breaks nor unescaped dollar signs
// (a backslash counts as an escape only before a dollar sign), then the first unescaped one,
// which a digit must not follow: "$x$2" reads as money, not as a formula.
const INLINE_DOLLAR = /^\$((?:\\\$|\\(?!\$)|[^\n$\\])+?)\$(?!\d)/;

function firstOf(src: string, needles: string[]): number | undefined {
  let best = -1;
  for (const n of needles) {
    const i = src.indexOf(n);
    if (i >= 0 && (best < 0 || i < best)) best = i;
  }
  return best < 0 ? undefined : best;
}

/** Index of the first place a display formula may start, for the Markdown lexer's text cut. */
export const blockMathStart = (src: string) => firstOf(src, ["$$", "\\["]);

/** Index of the first place an inline formula may start. */
export const inlineMathStart = (src: string) => firstOf(src, ["$", "\\("]);

/** A display formula at the very start of `src`, trimmed, across lines. */
export function matchBlockMath(src: string): MathMatch | undefined {
  const m = BLOCK_DOLLARS.exec(src) ?? BLOCK_BRACKETS.exec(src);
  return m ? { raw: m[0], tex: m[1].trim(), display: true } : undefined;
}

/** An inline formula at the very start of `src`. */
export function matchInlineMath(src: string): MathMatch | undefined {
  const m = INLINE_DOLLARS.exec(src) ?? INLINE_PARENS.exec(src);
  if (m) return { raw: m[0], tex: m[1], display: false };
  const d = INLINE_DOLLAR.exec(src);
  if (!d) return undefined;
  const tex = d[1];
  if (/\s/.test(tex[0]) || /\s/.test(tex[tex.length - 1])) return undefined;
  return { raw: d[0], tex, display: false };
}
