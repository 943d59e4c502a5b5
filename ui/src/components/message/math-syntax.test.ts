import { describe, expect, it } from "vitest";
import { matchBlockMath, matchInlineMath } from "./math-syntax";

describe("inline formulas", () => {
  it.each([
    ["$x^2$ e mais", "x^2"],
    ["$10$", "10"],
    ["$a\\$b$", "a\\$b"],
    ["$$a+b$$ fim", "a+b"],
    ["\\(x\\)", "x"],
    ["\\(a\n+b\\)", "a\n+b"],
    ["$x$.", "x"],
  ])("%j is the formula %j", (src, tex) => {
    expect(matchInlineMath(src)?.tex).toBe(tex);
  });

  it.each([
    ["$5 e $6", "the closing sign follows a blank"],
    ["$ x$", "the opening sign is followed by a blank"],
    ["$x$2", "the closing sign is followed by a digit"],
    ["$a\nb$", "a line break inside"],
    ["$$a$b$$", "a dollar sign inside a double-dollar formula, and nothing after the first sign"],
    ["$a\\$", "an escaped sign does not close"],
    ["$$", "nothing inside"],
  ])("%j is no formula (%s)", (src) => {
    expect(matchInlineMath(src)).toBeUndefined();
  });
});

describe("display formulas", () => {
  it.each([
    ["$$\nx\n$$", "x"],
    ["\\[ \\int_0^1 f \\]\ndepois", "\\int_0^1 f"],
    ["$$a$b$$", "a$b"],
  ])("%j is the display formula %j", (src, tex) => {
    expect(matchBlockMath(src)).toMatchObject({ tex, display: true });
  });

  it("needs its closing delimiter", () => {
    expect(matchBlockMath("$$x\n\ny")).toBeUndefined();
    expect(matchBlockMath("\\[x")).toBeUndefined();
  });
});
