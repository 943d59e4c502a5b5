// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { fieldWriter } from "./fieldWriter";

function field(value: string, caret = value.length) {
  const el = document.createElement("textarea");
  el.value = value;
  el.setSelectionRange(caret, caret);
  const inputs: string[] = [];
  el.addEventListener("input", () => inputs.push(el.value));
  document.body.append(el);
  return { el, inputs };
}

type Step = ["partial" | "settle", string] | ["type", string];

describe("the field writer", () => {
  it.each<[string, string, number | undefined, Step[], string, number]>([
    ["after text", "olá", undefined, [["settle", "mundo"]], "olá mundo", 9],
    ["into an empty field", "", undefined, [["settle", "mundo"]], "mundo", 5],
    ["after a blank", "olá ", undefined, [["settle", "mundo"]], "olá mundo", 9],
    ["after a line break", "olá\n", undefined, [["settle", "mundo"]], "olá\nmundo", 9],
    ["at the caret, mid text", "ab cd", 2, [["settle", "x"]], "ab x cd", 4],
    [
      "partials replaced by the final",
      "",
      undefined,
      [
        ["partial", "eu"],
        ["partial", "eu acho"],
        ["settle", "eu acho que sim"],
      ],
      "eu acho que sim",
      15,
    ],
    [
      "one segment after another",
      "",
      undefined,
      [
        ["settle", "primeiro"],
        ["partial", "seg"],
        ["settle", "segundo"],
      ],
      "primeiro segundo",
      16,
    ],
    [
      "an empty final clears the live text",
      "a",
      undefined,
      [
        ["partial", "b"],
        ["settle", ""],
      ],
      "a",
      1,
    ],
    [
      "typing between partials moves on to the new caret",
      "",
      undefined,
      [
        ["partial", "eu"],
        ["type", " ok"],
        ["partial", "acho"],
      ],
      "eu ok acho",
      10,
    ],
  ])("%s", (_, value, caret, steps, want, wantCaret) => {
    const { el, inputs } = field(value, caret);
    const w = fieldWriter(el);
    for (const [op, text] of steps) {
      if (op === "type") {
        el.value += text;
        el.setSelectionRange(el.value.length, el.value.length);
      } else w[op](text);
    }
    expect(el.value).toBe(want);
    expect(el.selectionStart).toBe(wantCaret);
    expect(inputs.at(-1)).toBe(want); // the screen heard every write
  });
});
