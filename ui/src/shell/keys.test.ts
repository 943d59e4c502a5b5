import { describe, expect, it } from "vitest";
import { isDictationKey, shortcutOf } from "./keys";

const press = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const el = (tagName: string, isContentEditable = false) => ({ tagName, isContentEditable }) as unknown as Element;

describe("shortcuts", () => {
  it.each([
    [press("b", { ctrlKey: true }), true, null, "drawer"],
    [press("B", { metaKey: true }), true, null, "drawer"],
    [press("b", { ctrlKey: true, shiftKey: true }), true, null, null],
    [press("n", { ctrlKey: true }), false, null, "home"],
    [press("n", { ctrlKey: true, altKey: true }), false, null, null],
    [press("n"), false, null, null],
    [press("k", { ctrlKey: true, shiftKey: true, altKey: true }), false, null, "search"],
    [press("z", { ctrlKey: true }), true, el("BUTTON"), "undo"],
    [press("z", { ctrlKey: true }), false, el("BUTTON"), null], // nothing to undo
    [press("z", { ctrlKey: true }), true, el("INPUT"), null], // the drawer's filter field
    [press("z", { ctrlKey: true }), true, el("TEXTAREA"), null],
    [press("z", { ctrlKey: true }), true, el("DIV", true), null],
    [press("z", { ctrlKey: true, shiftKey: true }), true, null, null],
    [press("m", { ctrlKey: true }), false, null, null],
  ] as const)("%j (pending %s, focus %j) is %s", (e, pending, focused, want) => {
    expect(shortcutOf(e, { deletionPending: pending }, focused)).toBe(want);
  });
});

describe("the dictation key", () => {
  it.each([
    [press("m", { ctrlKey: true }), true],
    [press("M", { metaKey: true }), true],
    [press("m", { ctrlKey: true, shiftKey: true }), false],
    [press("m", { ctrlKey: true, altKey: true }), false],
    [press("m"), false],
  ] as const)("%j is %s", (e, want) => {
    expect(isDictationKey(e)).toBe(want);
  });
});
