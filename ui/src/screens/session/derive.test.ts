import { describe, expect, it } from "vitest";
import { reply, session, user } from "../../../test-support/tutor-fakes";
import { MAX_LABEL_CHARS } from "../../components/message/bounds";
import { RESUME_AFTER_MS, mascotMood, resumeInfo, settingsTabFor, subjectChoices } from "./derive";

describe("subjectChoices", () => {
  const sessions = ["Física", "Cálculo I", "Cálculo I", "álgebra", "Física", "Física", null].map((subject, i) =>
    session({ id: `s${i}`, subject }),
  );

  it("lists subjects by use, then in Portuguese order, without the session's own", () => {
    expect(subjectChoices(sessions, null, "").subjects).toEqual(["Física", "Cálculo I", "álgebra"]);
    expect(subjectChoices(sessions, "Física", "")).toEqual({ create: null, subjects: ["Cálculo I", "álgebra"] });
  });

  it.each([
    // A name that is part of another's is still a new subject.
    ["cálc", "cálc", ["Cálculo I"]],
    ["Cálculo", "Cálculo", ["Cálculo I"]],
    ["CÁLCULO I", null, ["Cálculo I"]],
    // Accents are not folded: typed without one it is a new subject.
    ["calculo i", "calculo i", []],
    ["  Química ", "Química", []],
    ["física", null, []],
    ["ÁLGEBRA", null, ["álgebra"]],
  ])("typing %j offers %j", (typed, create, subjects) => {
    expect(subjectChoices(sessions, "Física", typed)).toEqual({ create, subjects });
  });
});

describe("resumeInfo", () => {
  const plan = {
    goal: "g",
    nodes: ["known", "done", "done", "done", "done", "current", "todo"].map((status, i) => ({
      id: `n${i}`,
      label: `P${i}`,
      status,
    })),
  };
  const old = (m: ReturnType<typeof user>) => ({ ...m, created_at: 0 });
  const visible = [old(user("a")), old(reply("b")), old(user("c"))];

  it("shows progress without the known steps, the current one and the last three done", () => {
    expect(resumeInfo(session({ plan, phase: "teach" }), visible, undefined, RESUME_AFTER_MS + 1)).toEqual({
      lastAt: 0,
      steps: { done: 4, total: 6 },
      current: "P5",
      seen: { labels: ["P2", "P3", "P4"], more: true },
      questionPending: false,
    });
  });

  it("cuts a step's label to what a label may draw", () => {
    const long = { ...plan, nodes: plan.nodes.map((n) => ({ ...n, label: n.label.repeat(100_000) })) };
    const info = resumeInfo(session({ plan: long, phase: "teach" }), visible, undefined, RESUME_AFTER_MS + 1)!;
    for (const label of [info.current!, ...info.seen!.labels]) expect(label).toHaveLength(MAX_LABEL_CHARS);
  });

  it.each([
    ["a finished session", session({ phase: "done" }), visible, RESUME_AFTER_MS + 1],
    ["fewer than three messages", session(), visible.slice(1), RESUME_AFTER_MS + 1],
    ["a recent conversation", session(), visible, RESUME_AFTER_MS],
  ])("does not show for %s", (_, s, v, now) => {
    expect(resumeInfo(s, v, undefined, now)).toBeNull();
  });
});

describe("view derivations", () => {
  it("lets a transient mood win, then an error, streaming text, busy and a finished session", () => {
    const base = { transient: null, error: false, streamingText: false, busy: false, done: false };
    expect(mascotMood({ ...base, transient: "love", error: true })).toBe("love");
    expect(mascotMood({ ...base, error: true, streamingText: true })).toBe("dizzy");
    expect(mascotMood({ ...base, streamingText: true, busy: true })).toBe("talk");
    expect(mascotMood({ ...base, busy: true, done: true })).toBe("thinking");
    expect(mascotMood({ ...base, done: true })).toBe("happy");
    expect(mascotMood(base)).toBe("idle");
  });

  it.each([
    ["Escolha um modelo professor em Configurações.", "models"],
    ["Entre na sua conta Vardel em Configurações para o tutor responder.", "account"],
    ["Overloaded", null],
  ])("an error %j opens settings on %j", (text, tab) => {
    expect(settingsTabFor(text)).toBe(tab);
  });
});
