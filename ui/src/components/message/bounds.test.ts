import katex, { type KatexOptions } from "katex";
import { describe, expect, it } from "vitest";
import {
  MAX_EXPANSIONS,
  MAX_GROUP_DEPTH,
  MAX_MARK_RUN,
  capMarkRuns,
  MAX_SIZE_EM,
  typesetTooLarge,
  formulaBudget,
  formulaTooCostly,
  markdownChunks,
  markdownTooDeep,
  MAX_BLOCK_NESTING,
  MAX_FORMULA_TEX,
  MAX_FORMULAS,
  MAX_FORMULA_EM,
  MAX_FORMULA_BOXES,
  MAX_FRACTION_DEPTH,
  MAX_PARAGRAPH_MARKERS,
  MAX_TEX_CHARS,
  spendFormula,
  spendMarkdown,
  splitAtMarkdownLimit,
  textBudget,
  clipText,
  MAX_LABEL_CHARS,
  MAX_MARKDOWN_CHARS,
} from "./bounds";

/** `\frac` nested `n` deep in its numerator (or denominator). */
const nested = (n: number, where: "num" | "den" = "num", cmd = "frac") => {
  let f = "x";
  for (let i = 0; i < n; i++) f = where === "num" ? `\\${cmd}{${f}}{2}` : `\\${cmd}{1}{${f}}`;
  return f;
};

/** Parsed as the typesetter parses a formula it is to typeset. */
const parse = (tex: string) =>
  (katex as unknown as { __parse(t: string, o: KatexOptions): unknown }).__parse(tex, {
    throwOnError: false,
    trust: false,
    maxSize: MAX_SIZE_EM,
    maxExpand: MAX_EXPANSIONS,
  });

/** `open` … `close` nested `n` deep around `x`, each level holding `inner` after what it nests. */
const around = (n: number, open: string, close: string, inner = "") => {
  let f = "x";
  for (let i = 0; i < n; i++) f = `${open}${f}${inner}${close}`;
  return f;
};

describe("what one formula may cost", () => {
  it.each([
    ["an ordinary formula", "\\int_0^1 \\frac{x^2}{\\sqrt{1+x}}\\,dx = \\binom{n}{k}", undefined],
    ["fractions at the limit", nested(MAX_FRACTION_DEPTH), undefined],
    ["numerators one deeper", nested(MAX_FRACTION_DEPTH + 1), "deep"],
    ["numerators 20 deep", nested(20), "deep"],
    ["denominators one deeper", nested(MAX_FRACTION_DEPTH + 1, "den"), "deep"],
    ["display fractions", nested(MAX_FRACTION_DEPTH + 1, "num", "dfrac"), "deep"],
    ["continued fractions", nested(MAX_FRACTION_DEPTH + 1, "den", "cfrac"), "deep"],
    ["binomials", nested(MAX_FRACTION_DEPTH + 1, "num", "binom"), "deep"],
    ["infix fractions", around(12, "{", "}", " \\over c"), "deep"],
    ["single-token arguments", "\\frac12 + \\frac{\\frac12}{3}", undefined],
    ["square roots 20 deep", "\\sqrt{".repeat(20) + "x" + "}".repeat(20), undefined],
    ["groups 40 deep", "{".repeat(40) + "x" + "}".repeat(40), "deep"],
    ["\\left 40 deep", "\\left(".repeat(40) + "x" + "\\right)".repeat(40), "deep"],
    ["a long source", "x+".repeat(MAX_TEX_CHARS), "long"],
    ["a macro of its own", "\\def\\f{\\frac}\\f12", "macro"],
    ["a macro defined for all formulas", "\\global\\let\\f=\\frac", "macro"],
    ["a command of its own", "\\newcommand{\\f}{\\frac}\\f12", "macro"],
    ["commands that only begin like one", "\\left(\\delta\\right) \\leftarrow \\lefteqn", undefined],
    // Groups opened any other way than by a brace are measured as what they build.
    ["infix fractions in \\bgroup 20 deep", around(20, "\\bgroup ", "\\egroup", " \\over 2"), "deep"],
    ["infix fractions in \\begingroup 24 deep", around(24, "\\begingroup ", "\\endgroup", " \\over 2"), "deep"],
    [
      "infix fractions in \\bgroup at the limit",
      around(MAX_FRACTION_DEPTH, "\\bgroup ", "\\egroup", "\\over 2"),
      undefined,
    ],
    ["braces a comment hides", around(20, "\\frac{%}}}\n", "}{2}"), "deep"],
    ["\\sqrt\\bgroup 140 deep", around(140, "\\sqrt\\bgroup ", "\\egroup"), "deep"],
    ["groups at the limit", "{".repeat(MAX_GROUP_DEPTH) + "x" + "}".repeat(MAX_GROUP_DEPTH), undefined],
    ["groups one deeper", "{".repeat(MAX_GROUP_DEPTH + 1) + "x" + "}".repeat(MAX_GROUP_DEPTH + 1), "deep"],
    ["scripts 40 deep", around(40, "x^{", "}"), "deep"],
    ["a stacked construct over another", around(MAX_FRACTION_DEPTH + 1, "\\overset{a}{", "}"), "deep"],
    ["a formula the parser refuses, shown with its error", "\\frac{", undefined],
  ])("%s", (_, tex, why) => {
    expect(formulaTooCostly(tex, parse).why).toBe(why);
  });

  it("counts the boxes a formula builds, as the typesetter builds them", () => {
    const boxes = (tex: string) => formulaTooCostly(tex, parse).boxes;
    const built = (tex: string) => (katex.renderToString(tex).split("katex-html")[1].match(/<span/g) ?? []).length - 3;
    const matrix = "\\begin{matrix}" + Array(50).fill(Array(30).fill("a").join("&")).join("\\\\") + "\\end{matrix}";
    // As many as are built at least, whatever builds them, and more where they stand deeper.
    for (const tex of [
      matrix,
      around(8, "\\frac{", "}{2}"),
      around(31, "\\sqrt{", "}"),
      around(20, "x^{", "}"),
      "x^2 + y",
      // Delimiters as tall as what they enclose, stacked from pieces.
      "\\left(\\rule{15em}{19em}\\right)=".repeat(120) + "x",
      "\\left\\{\\rule{1em}{19em}\\middle|\\rule{1em}{19em}\\right.",
    ]) {
      expect(boxes(tex) / built(tex), tex.slice(0, 30)).toBeGreaterThan(0.7);
      expect(boxes(tex) / built(tex), tex.slice(0, 30)).toBeLessThan(3);
    }
    expect(boxes(matrix)).toBeGreaterThan(MAX_FORMULA_BOXES);
    const tree = (n: number): string => (n === 0 ? "x" : `\\frac{${tree(n - 1)}}{${tree(n - 1)}}`);
    expect(boxes(tree(8))).toBeGreaterThan(MAX_FORMULA_BOXES);
  });

  it.each([
    ["an ordinary size", "margin-right:0.2778em;", false],
    ["a size at the limit", `height:${MAX_FORMULA_EM}em;`, false],
    ["a size past it", `height:${MAX_FORMULA_EM + 1}em;`, true],
    ["below zero", `vertical-align:-${MAX_FORMULA_EM + 1}em;`, true],
    ["in exponent form", "margin-right:1e+21em;", true],
    ["below zero in exponent form", "margin-right:-1e+21em;", true],
    ["a border in exponent form", "border-top-width:-1e+21em;", true],
    ["a small size in exponent form", "margin-right:1e-7em;", false],
    ["a size with a sign", `top:+${MAX_FORMULA_EM + 1}em;`, true],
    ["a fraction without its integer part", "height:.5em;", false],
    ["no finite number", "height:Infinityem;", true],
    ["not a number", "height:NaNem;", true],
    ["a MathML size", '<mpadded voffset="-1e+21em">', true],
    ["the width of a stretchy piece", '<svg width="400em">', false],
  ])("reads %s", (_, html, tooLarge) => {
    expect(typesetTooLarge(html)).toBe(tooLarge);
  });

  it("takes formulas out of a message's budget until it is spent", () => {
    const budget = formulaBudget();
    let typeset = 0;
    for (let i = 0; i < 1000; i++) if (spendFormula(budget, "x^2")) typeset++;
    expect(typeset).toBe(MAX_FORMULAS);
    const tex = formulaBudget();
    expect(spendFormula(tex, "x".repeat(MAX_FORMULA_TEX))).toBe(true);
    expect(spendFormula(tex, "y")).toBe(false);
  });
});

describe("what Markdown may be parsed", () => {
  const list = (n: number) => Array.from({ length: n }, (_, i) => "  ".repeat(i) + "- a").join("\n");
  it.each([
    ["ordinary text", "# T\n\n- um\n  - dois\n\n> citação\n\n**negrito** e _itálico_", false],
    ["a list at the limit", list(MAX_BLOCK_NESTING), false],
    ["a list 3,000 deep", list(3000), true],
    ["quotes at the limit", ">".repeat(MAX_BLOCK_NESTING) + " a", false],
    ["quotes 3,000 deep", ">".repeat(3000) + " a", true],
    ["quotes with blanks", "> ".repeat(MAX_BLOCK_NESTING + 1) + "a", true],
    ["deep indentation in fenced code", "```\n" + " ".repeat(200) + "- x\n```", false],
    ["deep indentation without list markers", " ".repeat(200) + "x", false],
    ["20,000 emphasis markers", "*".repeat(10000) + "a" + "*".repeat(10000), true],
    ["markers spread over paragraphs", ("**a** ".repeat(MAX_PARAGRAPH_MARKERS / 8) + "\n\n").repeat(8), false],
    ["too many markers in one paragraph", "_a_ ".repeat(MAX_PARAGRAPH_MARKERS), true],
    ["1,000 formulas in one paragraph", Array.from({ length: 1000 }, (_, i) => `$x_{${i}}$`).join(" "), true],
  ])("%s", (_, text, deep) => {
    expect(markdownTooDeep(text)).toBe(deep);
  });

  it("draws a message's Markdown up to the limit, cutting at a blank line, the rest as plain text", () => {
    expect(splitAtMarkdownLimit(["aaaa\n\nbbbb", "cc"], 20)).toEqual([
      ["aaaa\n\nbbbb", ""],
      ["cc", ""],
    ]);
    expect(splitAtMarkdownLimit(["aaaa\n\nbbbb", "cc\n\ndd"], 8)).toEqual([
      ["aaaa", "\n\nbbbb"],
      ["", "cc\n\ndd"],
    ]);
    expect(splitAtMarkdownLimit(["abcdefgh"], 4)).toEqual([["abcd", "efgh"]]);
  });
});

describe("what tutor text drawn together may cost", () => {
  it("takes the Markdown of texts drawn together out of one budget, the rest of each plain", () => {
    const budget = textBudget();
    const para = "a".repeat(1000) + "\n\n";
    const first = para.repeat(10);
    expect(spendMarkdown(budget, first)).toEqual([first, ""]);
    // Cut at a blank line where there is one, else where the budget ends.
    const [markdown, plain] = spendMarkdown(budget, para.repeat(10));
    expect(markdown + plain).toBe(para.repeat(10));
    expect(markdown.endsWith("a")).toBe(true);
    expect(plain.startsWith("\n\n")).toBe(true);
    const left = MAX_MARKDOWN_CHARS - first.length - markdown.length;
    expect(spendMarkdown(budget, "c".repeat(5000))).toEqual(["c".repeat(left), "c".repeat(5000 - left)]);
    expect(spendMarkdown(budget, "b")).toEqual(["", "b"]);
  });

  it.each([
    ["a short label", "Regra da cadeia", "Regra da cadeia"],
    ["a label at the limit", "a".repeat(MAX_LABEL_CHARS), "a".repeat(MAX_LABEL_CHARS)],
    ["a megabyte label", "a".repeat(1 << 20), "a".repeat(MAX_LABEL_CHARS - 1) + "…"],
    [
      "a cut inside a character",
      "a".repeat(MAX_LABEL_CHARS - 2) + "😀".repeat(10),
      "a".repeat(MAX_LABEL_CHARS - 2) + "…",
    ],
  ])("cuts %s", (_, text, shown) => {
    expect(clipText(text)).toBe(shown);
  });
});

describe("combining marks", () => {
  const a = "a\u0301";
  it.each([
    ["ordinary accents", "ação é lógica", "ação é lógica"],
    ["a run at the limit", "a" + "\u0301".repeat(MAX_MARK_RUN) + "b", "a" + "\u0301".repeat(MAX_MARK_RUN) + "b"],
    ["20,000 marks on one letter", "x" + "\u0301\u0302".repeat(10_000) + " y", "x" + "\u0301\u0302".repeat(15) + " y"],
    ["runs on many letters", (a + "\u0300".repeat(40)).repeat(3), (a + "\u0300".repeat(29)).repeat(3)],
  ])("cuts %s to the stream-safe run", (_, text, drawn) => {
    expect(capMarkRuns(text)).toBe(drawn);
  });
});

describe("Markdown in pieces", () => {
  it.each([
    ["short text", "a\n\nb", ["a\n\nb"]],
    ["paragraphs", "aaaa\n\nbbbb\n\ncccc", ["aaaa\n\n", "bbbb\n\n", "cccc"]],
    ["indented continuation", "- aaaa\n\n  bbbb\n\ncccc", ["- aaaa\n\n  bbbb\n\n", "cccc"]],
    ["fenced code", "```\naaaa\n\nbbbb\n```\n\ncccc", ["```\naaaa\n\nbbbb\n```\n\n", "cccc"]],
    ["display formula", "$$\naaaa\n\nbbbb\n$$\n\ncccc", ["$$\naaaa\n\nbbbb\n$$\n\n", "cccc"]],
    ["bracketed formula", "\\[\naaaa\n\nbbbb\n\\]\n\ncccc", ["\\[\naaaa\n\nbbbb\n\\]\n\n", "cccc"]],
    ["a link definition", "[a][r]\n\nbbbb\n\n[r]: https://example.org", ["[a][r]\n\nbbbb\n\n[r]: https://example.org"]],
  ])("%s", (_, text, chunks) => {
    expect(markdownChunks(text, 4)).toEqual(chunks);
  });
});
