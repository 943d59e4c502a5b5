import { describe, expect, it } from "vitest";
import { createStickiness } from "./stick";

const box = (scrollTop: number, scrollHeight: number, clientHeight = 500) => ({ scrollTop, scrollHeight, clientHeight });

describe("following the conversation's end", () => {
  it("keeps following when the content grows after the view scrolled to the end", () => {
    const s = createStickiness();
    // The view scrolled to the end of 2000 pixels; the reply's card is then drawn 600 pixels
    // taller, and the scroll event is measured after that.
    s.scrolled(box(1500, 2600));
    expect(s.following()).toBe(true);
  });

  it.each([
    ["moves up by a wheel turn", [box(1500, 2000), box(1300, 2000)], false],
    ["moves up and back to within 80 pixels of the end", [box(1500, 2000), box(900, 2000), box(1421, 2000)], true],
    ["moves down but not to the end", [box(1500, 2000), box(300, 2000), box(600, 2000)], false],
    ["is moved to the end by a shorter content", [box(1500, 2000), box(1200, 1700)], true],
  ])("a learner who %s follows: %s", (_, scrolls, following) => {
    const s = createStickiness();
    for (const b of scrolls) s.scrolled(b);
    expect(s.following()).toBe(following);
  });

  it("stays on a message the route names until the learner sends", () => {
    const s = createStickiness();
    s.stay();
    s.scrolled(box(700, 2600));
    expect(s.following()).toBe(false);
    s.follow(box(2100, 2600));
    expect(s.following()).toBe(true);
  });
});
