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
const el = (tagName: string, isContentEditable = false, type = "text") =>
  ({ tagName, isContentEditable, type }) as unknown as Element;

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
    // In a text field the keys edit the typing, never the trash.
    [press("z", { ctrlKey: true }), true, el("INPUT"), "undoTyping"], // the drawer's filter field
    [press("z", { ctrlKey: true }), false, el("TEXTAREA"), "undoTyping"],
    [press("Z", { metaKey: true }), true, el("DIV", true), "undoTyping"],
    [press("Z", { ctrlKey: true, shiftKey: true }), false, el("TEXTAREA"), "redoTyping"],
    [press("y", { ctrlKey: true }), true, el("INPUT", false, "search"), "redoTyping"],
    [press("y", { ctrlKey: true, shiftKey: true }), false, el("TEXTAREA"), null],
    [press("z", { ctrlKey: true, altKey: true }), false, el("TEXTAREA"), null],
    [press("z"), false, el("TEXTAREA"), null],
    [press("y", { ctrlKey: true }), false, el("DIV"), null],
    // Fields without typed text have nothing to undo, and still keep the trash's Ctrl+Z away.
    [press("z", { ctrlKey: true }), true, el("INPUT", false, "checkbox"), null],
    [press("z", { ctrlKey: true }), true, el("SELECT"), null],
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
