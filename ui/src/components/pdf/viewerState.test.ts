import { describe, expect, it } from "vitest";
import { pageFromField } from "./viewerState";

describe("the page field", () => {
  it.each([
    ["999", 999],
    [" 12 ", 12],
    ["0", 0],
    ["-3", -3],
    ["abc", null],
    ["", null],
    ["12a", null],
    ["1.5", null],
    ["1e3", null],
    ["99999999999999999999", 1e20],
  ])("%j reads as %j", (text, page) => expect(pageFromField(text)).toBe(page));
});
