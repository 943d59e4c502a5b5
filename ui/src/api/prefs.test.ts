// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { persistedSetting, readMarker, reviewQuestionKey, writeMarker } from "./prefs";
import { readTutorPrefs, TUTOR_PREFS_DEFAULTS } from "./tutorPrefs";
import type { Settings } from "./commands";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("persistedSetting", () => {
  it.each<[string, string | null, unknown]>([
    ["absent", null, 100],
    ["not JSON", "big", 100],
    ["a stored number", "120", 120],
    ["stored JSON of another shape", '"135"', "135"],
  ])("starts from the default or the stored value: %s", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem("zq.read.size", stored);
    const [size] = persistedSetting("read.size", 100);
    expect(size()).toBe(expected);
  });

  it("writes every change back as JSON under the prefixed key", () => {
    const [side, setSide] = persistedSetting("ink.side", "right");
    setSide("left");
    expect(side()).toBe("left");
    expect(localStorage.getItem("zq.ink.side")).toBe('"left"');
    const [, setOpen] = persistedSetting("drawer.open", true);
    setOpen(false);
    expect(localStorage.getItem("zq.drawer.open")).toBe("false");
  });

  it("keeps the value in memory when storage refuses it", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    const [width, setWidth] = persistedSetting("ink.width", 460);
    expect(width()).toBe(460);
    setWidth(520);
    expect(width()).toBe(520);
  });
});

describe("plain markers", () => {
  it("store bare text without prefix and report refusal", () => {
    expect(readMarker("remind.last")).toBeNull();
    expect(writeMarker("remind.last", "2026-12-17")).toBe(true);
    expect(localStorage.getItem("remind.last")).toBe("2026-12-17");
    expect(reviewQuestionKey("regra-da-cadeia")).toBe("review.q.regra-da-cadeia");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(writeMarker("account.known", "1")).toBe(false);
  });
});

describe("readTutorPrefs", () => {
  const withTutor = (tutor: unknown) => ({ tutor }) as Settings;

  it.each<[string, Settings | null, object]>([
    ["no record", null, {}],
    ["no preferences", withTutor(null), {}],
    ["preferences that are not an object", withTutor("pt-BR"), {}],
    ["a list", withTutor(["x"]), {}],
    [
      "some members",
      withTutor({ language: "pt-BR", about: "Estudo cálculo." }),
      { language: "pt-BR", about: "Estudo cálculo." },
    ],
  ])("%s", (_, settings, overlay) => {
    expect(readTutorPrefs(settings)).toEqual({ ...TUTOR_PREFS_DEFAULTS, ...overlay });
  });

  it("fills the documented defaults", () => {
    expect(readTutorPrefs(null)).toEqual({
      language: "auto",
      level: "standard",
      style: "balanced",
      length: "medium",
      about: "",
      area: "",
    });
  });
});
