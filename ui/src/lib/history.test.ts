import { describe, expect, it } from "vitest";
import { currentRoute, HISTORY_LIMIT, initialHistory, pushRoute, stepRoute, type History } from "./history";

const session = (n: number) => ({ name: "session" as const, id: `s${n}` });

describe("route history", () => {
  it("keeps the last 50 entries, so back walks 49 steps", () => {
    let h = initialHistory();
    for (let i = 1; i <= 60; i++) h = pushRoute(h, session(i));
    expect(h.entries).toHaveLength(HISTORY_LIMIT);
    expect(currentRoute(h)).toEqual(session(60));
    let steps = 0;
    for (let back = stepRoute(h, -1); back !== h; back = stepRoute(h, -1)) {
      h = back;
      steps++;
    }
    expect(steps).toBe(49);
    expect(currentRoute(h)).toEqual(session(11));
  });

  it("adds nothing for the current route, compared as JSON", () => {
    const h = pushRoute(initialHistory(), { name: "library", doc: "d", page: 3 });
    expect(pushRoute(h, { name: "library", doc: "d", page: 3 })).toBe(h);
    expect(pushRoute(h, { name: "library", doc: "d", page: 4 }).entries).toHaveLength(3);
  });

  it("drops the forward entries when going somewhere new", () => {
    let h: History = initialHistory();
    h = pushRoute(h, session(1));
    h = pushRoute(h, session(2));
    h = stepRoute(stepRoute(h, -1), -1);
    expect(currentRoute(h)).toEqual({ name: "home" });
    expect(currentRoute(stepRoute(h, 1))).toEqual(session(1));
    h = pushRoute(h, { name: "settings" });
    expect(h.entries).toEqual([{ name: "home" }, { name: "settings" }]);
    expect(stepRoute(h, 1)).toBe(h);
  });
});
