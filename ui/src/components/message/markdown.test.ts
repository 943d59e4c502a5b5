// @vitest-environment jsdom
import { Lexer } from "marked";
import { describe, expect, it, vi } from "vitest";
import { markdownBlocks, plainTextPieces, renderMarkdown } from "./markdown";
import { formulaBudget, MAX_FORMULAS } from "./bounds";
import { loadMath, mathReady } from "./typesetter";

const dom = (html: string) => {
  const d = document.createElement("div");
  d.innerHTML = html;
  return d;
};

// These run in order: formulas are placeholders until the typesetter has loaded.
describe("before the typesetter has loaded", () => {
  it("shows a formula's source, escaped, in a pending span and starts the load", () => {
    expect(mathReady()).toBe(false);
    const d = dom(renderMarkdown("Se $a<b & c>d$ então"));
    const pending = d.querySelector("span.math-pending")!;
    expect(pending.innerHTML).toBe("a&lt;b &amp; c&gt;d");
    expect(d.querySelector("b, d")).toBeNull();
  });

  it("puts a display formula in its own block", () => {
    const d = dom(renderMarkdown("Antes\n\n$$\n\\frac{1}{2}\n$$\n\nDepois"));
    expect(d.querySelector("div.math-block > span.math-pending")?.textContent).toBe("\\frac{1}{2}");
    expect(d.querySelectorAll("p")).toHaveLength(2);
  });
});

describe("Markdown", () => {
  it("cuts a text into its top-level blocks, whole where a block spans blank lines", () => {
    const cases: [string, string[]][] = [
      ["a\n\nb", ["a\n\n", "b"]],
      ["# T\ntexto\n- um\n\n- dois\n\n  mais\n\nfim", ["# T\n", "texto\n", "- um\n\n- dois\n\n  mais\n\n", "fim"]],
      ["```\nx\n\ny\n```\nz", ["```\nx\n\ny\n```\n", "z"]],
      ["$$\na\n\nb\n$$\n\nc", ["$$\na\n\nb\n$$\n\n", "c"]],
      // A link definition reaches across blocks: the text stays whole.
      ["[a][r]\n\n[r]: https://example.org", ["[a][r]\n\n[r]: https://example.org"]],
      ["a\r\n\r\nb", ["a\r\n\r\nb"]],
      ["a\n\n- um\n- do ", ["a\n\n", "- um\n- do "]],
    ];
    for (const [text, blocks] of cases) expect(markdownBlocks(text), JSON.stringify(text)).toEqual(blocks);
  });

  it("reads again only the last two blocks of a text that continues an earlier one", () => {
    const before = markdownBlocks("a\n\nb\n\nc\n\n| x | y |");
    expect(before).toEqual(["a\n\n", "b\n\n", "c\n\n", "| x | y |"]);
    // The last two are read again: the paragraph is now a table.
    expect(markdownBlocks("A\n\nb\n\nc\n\n| x | y |\n|---|---|\n| 1 | 2 |", ["A\n\n", ...before.slice(1)])).toEqual([
      "A\n\n",
      "b\n\n",
      "c\n\n",
      "| x | y |\n|---|---|\n| 1 | 2 |",
    ]);
    // A block closed by a blank line is not read again; a list or open display math may still go on.
    const lex = vi.spyOn(Lexer, "lex");
    const read = (text: string, previous: string[]) => {
      lex.mockClear();
      const blocks = markdownBlocks(text, previous);
      expect(blocks, JSON.stringify(text)).toEqual(markdownBlocks(text));
      return lex.mock.calls[0][0];
    };
    expect(read("a\n\nb\n\nc\n\nd e", ["a\n\n", "b\n\n", "c\n\n", "d"])).toBe("d e");
    expect(read("a\n\n- b\n\n  c", ["a\n\n", "- b\n\n", " "])).toBe("- b\n\n  c");
    expect(read("a\n\n$$\nb\n\nc\n$$", ["a\n\n", "$$\nb\n\n", "c"])).toBe("$$\nb\n\nc\n$$");
    // The last block, just read, is drawn from what was read.
    const blocks = markdownBlocks("a\n\nb *único*");
    lex.mockClear();
    expect(renderMarkdown(blocks[1])).toBe("<p>b <em>único</em></p>\n");
    expect(lex).not.toHaveBeenCalled();
    lex.mockRestore();
    // A text that does not continue the earlier one is read whole.
    expect(markdownBlocks("z\n\nb", before)).toEqual(["z\n\n", "b"]);
    expect(markdownBlocks("a\n\nb\n\nc\n\n[l]: https://example.org", before)).toEqual([
      "a\n\nb\n\nc\n\n[l]: https://example.org",
    ]);
  });

  it("keeps single line breaks and GitHub tables", () => {
    const d = dom(renderMarkdown("um\ndois\n\n| a | b |\n|---|---|\n| 1 | 2 |"));
    expect(d.querySelector("p")!.innerHTML).toBe("um<br>dois");
    expect(d.querySelectorAll("td")).toHaveLength(2);
  });

  it("leaves prices and code alone", () => {
    const d = dom(renderMarkdown("Custa R$5 e $6.\nOu $x$2.\n`$y$`"));
    expect(d.querySelector(".math-pending, .katex")).toBeNull();
    expect(d.querySelector("code")!.textContent).toBe("$y$");
  });

  it("removes script, handlers, forms, frames, styles and style attributes", () => {
    const hostile = [
      "<script>alert(1)</script>",
      '<img src="x" onerror="alert(1)">',
      '<form action="https://example.com"><input name="a"><button>ok</button><textarea></textarea><select></select></form>',
      '<iframe src="https://example.com"></iframe><object data="x"></object><embed src="x">',
      "<style>body{display:none}</style>",
      '<div style="position:fixed;inset:0">cobre</div>',
      '<a href="https://example.com" onclick="alert(1)">l</a>',
    ].join("\n\n");
    const d = dom(renderMarkdown(hostile));
    expect(d.querySelector("script, form, input, button, textarea, select, iframe, object, embed, style")).toBeNull();
    expect(d.querySelector("[style], [onerror], [onclick]")).toBeNull();
    expect(d.querySelector("img")).toBeNull();
    expect(d.textContent).toContain("cobre");
  });

  it("keeps only the classes our own rendering writes, and no ids or data", () => {
    const d = dom(
      renderMarkdown(
        [
          '<div class="plan-backdrop" id="app">Sessão expirada.</div>',
          '<div class="math-block splash drop-overlay">x</div>',
          '<span data-page="3" class="cite">p. 3</span>',
          "```js\nlet a = 1;\n```",
        ].join("\n\n"),
      ),
    );
    expect([...d.querySelectorAll("[class]")].map((e) => e.className)).toEqual(["math-block", "language-js"]);
    expect(d.querySelector("[id], [data-page]")).toBeNull();
    expect(d.textContent).toContain("Sessão expirada.");
  });

  it("keeps no size a picture or a table says it has", () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    const d = dom(
      renderMarkdown(
        `<img src="${png}" height="100000" width="3" hspace="9000" vspace="9000" border="900">\n\n` +
          '<table border="100000" cellpadding="9000" cellspacing="9000" width="90000">' +
          '<tr><td height="100000" width="90000">x</td></tr></table>\n\n<hr size="100000">',
      ),
    );
    expect(d.querySelector("img")?.getAttribute("src")).toBe(png);
    expect(
      d.querySelector("[height], [width], [hspace], [vspace], [border], [cellpadding], [cellspacing], [size]"),
    ).toBeNull();
  });

  it.each([
    ["a PNG inside the reply", "data:image/png;base64,iVBORw0KGgo=", true],
    ["a WebP inside the reply", "data:image/webp;base64,UklGRg==", true],
    ["an outside address", "http://127.0.0.1:9/x.png", false],
    ["an SVG, which can carry script", "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=", false],
    ["an SVG as text", "data:image/svg+xml,<svg onload=alert(1)>", false],
    ["HTML", "data:text/html;base64,PGI+", false],
    ["a relative address", "x.png", false],
  ])("keeps an image whose source is %s: %s", (_, src, kept) => {
    for (const text of [`<img src="${src}" alt="a">`, `![a](${src})`]) {
      const img = dom(renderMarkdown(text)).querySelector("img");
      expect(img?.getAttribute("src") ?? null).toBe(kept ? src : null);
    }
  });

  it.each([
    ["a list 300 deep", Array.from({ length: 300 }, (_, i) => "  ".repeat(i) + "- a").join("\n")],
    ["quotes 3,000 deep", ">".repeat(3000) + " a"],
    ["20,000 nested emphasis markers", "*".repeat(10000) + "a" + "*".repeat(10000)],
  ])("shows %s as plain text instead of failing", (_, text) => {
    const d = dom(renderMarkdown(text));
    expect(d.querySelectorAll("p.md-plain")).toHaveLength(d.children.length);
    expect(d.textContent).toBe(text);
  });

  it("cuts plain text into pieces at line ends, or where a piece is full, never inside a character", () => {
    const piece = 16 * 1024;
    const lines = ("x".repeat(999) + "\n").repeat(40);
    expect(plainTextPieces(lines).map((p) => p.length)).toEqual([16000, 16000, 8000]);
    const emoji = "a".repeat(piece - 1) + "😀" + "b".repeat(10);
    expect(plainTextPieces(emoji)).toEqual(["a".repeat(piece - 1), "😀" + "b".repeat(10)]);
    // Text without line ends, a piece at a time: searched back from each piece's end, the line
    // end took seconds for 20 MB.
    const flat = "palavra ".repeat(4 << 20);
    const pieces = plainTextPieces(flat);
    expect(pieces).toHaveLength(flat.length / piece);
    expect(pieces.every((p) => p.length === piece)).toBe(true);
  });

  it("sends links outside the window", () => {
    const d = dom(renderMarkdown("[site](https://example.org) e [x](javascript:alert(1))"));
    const links = d.querySelectorAll("a");
    expect(links[0].getAttribute("target")).toBe("_blank");
    expect(links[0].getAttribute("rel")).toBe("noopener noreferrer");
    expect(links[1]?.getAttribute("href") ?? null).toBeNull();
  });

  it("does not let raw HTML fill a formula's place", () => {
    const d = dom(renderMarkdown('<span data-zq-slot="0"></span>$x$'));
    expect(d.querySelectorAll(".math-pending")).toHaveLength(1);
  });
});

describe("after the typesetter has loaded", () => {
  it("typesets formulas, keeping their styles and errors in place", async () => {
    await loadMath();
    expect(mathReady()).toBe(true);
    const d = dom(renderMarkdown("$x^2$ e \\(\\frac{a}{b}\\) e $\\bad{$\n\n\\[\\sqrt{2}\\]"));
    expect(d.querySelector(".math-pending")).toBeNull();
    expect(d.querySelectorAll("p .katex")).toHaveLength(2);
    expect(d.querySelector("p .katex [style]")).not.toBeNull();
    expect(d.querySelector("p .katex-error")?.textContent).toBe("\\bad{");
    expect(d.querySelector(".math-block .katex-display")).not.toBeNull();
    expect(d.querySelector("annotation")?.textContent).toBe("x^2");
  });

  it("shows a formula beyond its bounds as its source, without typesetting it", () => {
    let f = "x";
    for (let i = 0; i < 20; i++) f = `\\frac{${f}}{2}`;
    const d = dom(renderMarkdown(`$$${f}$$\n\n$x^2$`));
    expect(d.querySelector(".math-block code.math-source")?.textContent).toBe(f);
    expect(d.querySelectorAll(".katex")).toHaveLength(1);
  });

  it("typesets the formulas of a message while its budget lasts, the rest as source", () => {
    const budget = formulaBudget();
    const n = MAX_FORMULAS - 20;
    const text = Array.from({ length: n }, (_, i) => `$y_{${i}}$`).join(" ");
    const first = dom(renderMarkdown(text, budget));
    const second = dom(renderMarkdown(text, budget));
    expect(first.querySelectorAll(".katex")).toHaveLength(n);
    expect(second.querySelectorAll(".katex")).toHaveLength(20);
    expect(second.querySelectorAll("code.math-source")).toHaveLength(n - 20);
    // Drawn again with a whole budget, the text is whole again.
    expect(dom(renderMarkdown(text, formulaBudget())).querySelectorAll(".katex")).toHaveLength(n);
  }, 30000);

  /** `\\frac`, or a command standing for it, nested `n` deep in its numerator. */
  const nested = (n: number, cmd = "\\frac") => {
    let f = "x";
    for (let i = 0; i < n; i++) f = `${cmd}{${f}}{2}`;
    return f;
  };

  it.each([
    ["a fraction renamed and nested 20 deep", "\\def\\f{\\frac}" + nested(20, "\\f")],
    ["a macro that repeats its argument", "\\def\\d#1{#1#1#1#1#1#1#1#1#1#1}\\d{\\d{\\d{" + "x".repeat(100) + "}}}"],
    ["\\gdef", "\\gdef\\a{x}\\a"],
    ["\\edef", "\\edef\\a{x}\\a"],
    ["\\xdef", "\\xdef\\a{x}\\a"],
    ["\\let", "\\let\\a=\\frac \\a12"],
    ["\\futurelet", "\\futurelet\\a\\b x"],
    ["\\newcommand", "\\newcommand{\\a}[1]{#1#1}\\a{x}"],
    ["\\renewcommand", "\\renewcommand{\\vec}[1]{#1#1}\\vec{x}"],
    ["\\providecommand", "\\providecommand{\\a}{x}\\a"],
    ["\\global", "\\global\\a"],
    ["a box lowered a million em", "\\raisebox{-1000000em}{x}"],
    ["a kern of minus a million em", "x\\kern-1000000em y"],
    ["a space of minus a hundred thousand em", "x\\hspace{-100000em} y"],
    ["a rule lowered a million em", "\\rule[-1000000em]{1em}{1em}"],
    ["a row gap below zero", "\\begin{aligned}a\\\\[-1000000em]b\\end{aligned}"],
    ["a minus sign that a macro gives", "\\raisebox{\\@firstoftwo{-}{}1000000em}{x}"],
    ["a kern written in exponent form", "x\\kern-999999999999999999999em y"],
    ["a math kern in exponent form", "x\\mkern-999999999999999999999999mu y"],
    ["a box lowered in exponent form", "\\raisebox{-999999999999999999999em}{x}"],
    ["a rule below zero in exponent form", "\\rule{1em}{-999999999999999999999em}"],
    ["rows each as far apart as a size may say", "\\begin{aligned}" + "a\\\\[20em]".repeat(20) + "a\\end{aligned}"],
  ])("shows a formula with %s as its source", (_, tex) => {
    const d = dom(renderMarkdown(`$$${tex}$$`));
    expect(d.querySelector(".math-block code.math-source")?.textContent).toBe(tex);
    expect(d.querySelector(".katex")).toBeNull();
  });

  it.each([
    "\\int_0^1 x^2\\,dx = \\tfrac13 \\neq \\tfrac12",
    "a_1 + a_2 + \\dots + a_n \\le n \\cdot \\max_i a_i \\iff \\sum_{i=1}^n a_i \\leq nM",
    "\\left\\{\\begin{matrix} x + y = 3 \\\\ x - y = 1 \\end{matrix}\\right. \\iff x = 2 \\quad \\therefore\\ S \\ne \\emptyset",
    "\\begin{pmatrix} 1 & 0 & \\cdots & 0 \\\\ \\vdots & \\ddots & & \\vdots \\\\ 0 & \\cdots & 0 & 1 \\end{pmatrix}",
    "\\vec u \\cdot \\vec v = \\|\\vec u\\|\\,\\|\\vec v\\| \\cos\\theta \\;\\Longrightarrow\\; \\operatorname{sen}^2 x + \\cos^2 x = 1",
    "\\begin{aligned}" +
      Array.from(
        { length: 12 },
        (_, i) => `f_{${i}}(x) &= \\lim_{h \\to 0} \\frac{x^2 + 2xh}{h} \\implies x \\neq 0`,
      ).join(" \\\\ ") +
      "\\end{aligned}",
    "\\rule{1em}{20em} \\raisebox{-20em}{x} \\kern-20em y \\hspace{-3em}",
  ])("typesets an ordinary formula: %s", (tex) => {
    const d = dom(renderMarkdown(`$$${tex}$$`));
    expect(d.querySelector(".katex-error, code.math-source")).toBeNull();
    expect(d.querySelector(".katex-display")).not.toBeNull();
  });

  it("typesets a message's formulas while what they build stays within its bound, the rest as source", () => {
    const cells = Array(40).fill(Array(30).fill("a").join("&")).join("\\\\");
    const matrix = (i: number) => `$$\\begin{matrix}${cells}\\end{matrix}_{${i}}$$`;
    const d = dom(renderMarkdown([0, 1, 2].map(matrix).join("\n\n"), formulaBudget()));
    expect(d.querySelectorAll(".katex")).toHaveLength(1);
    expect(d.querySelectorAll("code.math-source")).toHaveLength(2);
  }, 30000);

  it("stops a formula that expands the typesetter's own macros past its cap, in place", () => {
    const d = dom(renderMarkdown("$$" + "a \\iff ".repeat(60) + "b$$"));
    expect(d.querySelector(".katex-error")).not.toBeNull();
  });

  it("keeps a text cut by a whole budget, and draws it from there for a whole budget", () => {
    const text = Array.from({ length: MAX_FORMULAS + 10 }, (_, i) => `$v_{${i}}$`).join("\n\n");
    const first = renderMarkdown(text, formulaBudget());
    const lex = vi.spyOn(Lexer, "lex");
    const budget = formulaBudget();
    expect(renderMarkdown(text, budget)).toBe(first);
    expect(budget.formulas).toBe(0);
    expect(lex).not.toHaveBeenCalled();
    const spent = formulaBudget();
    spent.formulas -= 1;
    renderMarkdown(text, spent);
    expect(lex).toHaveBeenCalled();
    lex.mockRestore();
  }, 30000);

  it("keeps untrusted commands and huge sizes harmless", () => {
    const d = dom(renderMarkdown("$\\href{javascript:alert(1)}{x}$ $\\rule{999em}{999em}$"));
    expect(d.querySelector("a")).toBeNull();
    const rule = [...d.querySelectorAll<HTMLElement>("[style]")].map((e) => e.getAttribute("style")).join(";");
    expect(rule).not.toContain("999em");
  });
});
