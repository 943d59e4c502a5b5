import { describe, expect, it } from "vitest";
import { focusLater, type FocusEnv } from "./focus";

/** A page of named elements, one of which has the focus; scheduled runs wait for `frame()`. */
function page(initial: string | null) {
  let active: string | null = initial;
  const gone = new Set<string>();
  const queued: (() => void)[] = [];
  const env: FocusEnv = {
    active: () => active,
    idle: (el) => el === null || el === "body" || gone.has(el as string),
    schedule: (run) => void queued.push(run),
  };
  const el = (name: string) => ({ focus: () => (active = name) });
  return {
    env,
    el,
    focus: (name: string) => (active = name),
    remove: (name: string) => gone.add(name),
    frame: () => queued.splice(0).forEach((run) => run()),
    active: () => active,
  };
}

describe("focusLater", () => {
  it.each([
    ["nothing moved", "rail-home", () => {}, "goal"],
    ["the focus was on the body", "body", () => {}, "goal"],
    ["the learner went to the search field", "rail-home", (p: ReturnType<typeof page>) => p.focus("search"), "search"],
    ["the focused button went away", "rail-home", (p: ReturnType<typeof page>) => p.remove("rail-home"), "goal"],
    ["the focus went to the body meanwhile", "rail-home", (p: ReturnType<typeof page>) => p.focus("body"), "goal"],
  ])("when %s, the focus ends on what it should", (_, start, meanwhile, end) => {
    const p = page(start);
    focusLater(() => p.el("goal"), p.env);
    meanwhile(p);
    p.frame();
    expect(p.active()).toBe(end);
  });

  it("does nothing when the element is not there", () => {
    const p = page("body");
    focusLater(() => null, p.env);
    p.frame();
    expect(p.active()).toBe("body");
  });
});

describe("focusLater with a window method as its scheduler", () => {
  // What the web view's own queueMicrotask and requestAnimationFrame do when called on any
  // object but the window (here: called with a receiver other than none or the global one).
  function windowMethod(this: unknown, run: () => void) {
    if (this !== undefined && this !== globalThis)
      throw new TypeError("Can only call Window.queueMicrotask on instances of Window");
    queueMicrotask(run);
  }

  it("runs it without a receiver, so the focus is given", async () => {
    const p = page("body");
    expect(() => focusLater(() => p.el("goal"), { ...p.env, schedule: windowMethod })).not.toThrow();
    await Promise.resolve();
    expect(p.active()).toBe("goal");
  });
});
