import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../../api/commands";
import { createAutosave, forgetSentKeys, workingCopy, type SaveState } from "./autosave";

const base: Settings = {
  providers: [
    { id: "anthropic", kind: "anthropic", name: "Anthropic", base_url: "https://a", api_key: "", has_key: true },
  ],
  teacher: { provider_id: "vardel", model: "claude-haiku-5-5" },
  vision: { provider_id: "", model: "" },
  prices: {},
  tutor: { level: "standard", language: "auto" },
};
const withTutor = (tutor: object): Settings => ({ ...base, tutor: { ...(base.tutor as object), ...tutor } });

describe("autosave", () => {
  let saves: Settings[];
  let states: SaveState[];
  let release: (() => void) | null;
  let fail: string | null;
  beforeEach(() => {
    vi.useFakeTimers();
    saves = [];
    states = [];
    release = null;
    fail = null;
  });
  afterEach(() => vi.useRealTimers());

  const make = (hold = false) =>
    createAutosave(base, {
      save: (record) => {
        saves.push(record);
        if (fail) return Promise.reject(fail);
        return hold ? new Promise<void>((r) => (release = r)) : Promise.resolve();
      },
      onState: (s) => states.push(s),
    });

  it("saves a burst of three changes once, 500 ms after the last", async () => {
    const a = make();
    for (const level of ["simple", "technical", "simple"]) {
      a.changed(withTutor({ level }));
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(300);
    expect(saves.map((s) => (s.tutor as { level: string }).level)).toEqual(["simple"]);
    expect(states.map((s) => s.kind)).toEqual(["saving", "saved"]);
  });

  it("saves nothing when the change is undone within 500 ms", async () => {
    const a = make();
    a.changed(withTutor({ language: "en" }));
    await vi.advanceTimersByTimeAsync(300);
    a.changed(withTutor({}));
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(0);
  });

  it("saves a change made during a save after it, never two at once", async () => {
    const a = make(true);
    a.changed(withTutor({ level: "simple" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(saves).toHaveLength(1);
    a.changed(withTutor({ level: "technical" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(saves).toHaveLength(1); // the first still runs
    release!();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(2);
    expect((saves[1].tutor as { level: string }).level).toBe("technical");
  });

  it("saves at once when the screen is left with a change waiting, and only then", async () => {
    const a = make();
    a.flush();
    a.changed(withTutor({ level: "simple" }));
    await vi.advanceTimersByTimeAsync(100);
    a.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(1);
  });

  it("reports a failure and keeps the edit", async () => {
    fail = "disco cheio";
    const a = make();
    a.changed(withTutor({ level: "simple" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(states.at(-1)).toEqual({ kind: "error", message: "disco cheio" });
  });

  it("sends a typed key once and sends an empty vision reference as two empty texts", async () => {
    const a = make();
    const typed: Settings = {
      ...base,
      vision: undefined as unknown as Settings["vision"],
      providers: [{ ...base.providers[0], api_key: "sk-test" }],
    };
    a.changed(typed);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves[0].providers[0].api_key).toBe("sk-test");
    expect(saves[0].vision).toEqual({ provider_id: "", model: "" });
    // The screen then blanks the key in its copy: that is no change.
    a.changed({ ...typed, providers: [{ ...typed.providers[0], api_key: "" }] });
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(1);
  });
});

describe("keys after a save", () => {
  const withKey = (api_key: string, has_key = false): Settings => ({
    ...base,
    providers: [{ ...base.providers[0], api_key, has_key }],
  });
  it.each([
    ["a sent key leaves the copy", withKey("sk-1"), withKey("sk-1"), ["", true]],
    ["a removal leaves no key", withKey("-", true), withKey("-", true), ["", false]],
    ["a key typed since stays to be saved", withKey("sk-2"), withKey("sk-1"), ["sk-2", false]],
    ["nothing sent, nothing changes", withKey("", true), withKey("", true), ["", true]],
  ] as const)("%s", (_, copy, sent, [key, has]) => {
    const p = forgetSentKeys(copy, sent).providers[0];
    expect([p.api_key, p.has_key]).toEqual([key, has]);
  });

  it("the working copy has every tutor preference", () => {
    const copy = workingCopy({ ...base, tutor: null });
    expect(copy.tutor).toEqual({
      language: "auto",
      level: "standard",
      style: "balanced",
      length: "medium",
      about: "",
      area: "",
    });
  });
});
