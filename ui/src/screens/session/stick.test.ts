import { describe, expect, it } from "vitest";
import { createStickiness } from "./stick";

const box = (scrollTop: number, scrollHeight: number, clientHeight = 500) => ({
  scrollTop,
  scrollHeight,
  clientHeight,
});

describe("following the conversation's end", () => {
  it.each([
    // The view scrolled to the end of 2000 pixels; the reply's card is then drawn 600 pixels
    // taller, and the scroll event is measured after that.
    ["the content grows after the view scrolled", [box(1500, 2600)]],
    // Content laid out again above the view moves it up without the learner.
    ["the page moves the view up", [box(1500, 2000), box(900, 2000)]],
  ])("keeps following when %s", (_, scrolls) => {
    const s = createStickiness();
    for (const b of scrolls) s.scrolled(b);
    expect(s.following()).toBe(true);
  });

  it.each([
    ["moves up", [box(1300, 2000)], false],
    ["moves up and back to within 80 pixels of the end", [box(900, 2000), box(1421, 2000)], true],
  ])("a learner who %s follows: %s", (_, scrolls, following) => {
    const s = createStickiness();
    s.learnerInput();
    for (const b of scrolls) s.scrolled(b);
    expect(s.following()).toBe(following);
  });

  it("stays on a message the route names until the learner sends", () => {
    const s = createStickiness();
    s.stay();
    s.scrolled(box(700, 2600));
    expect(s.following()).toBe(false);
    s.follow();
    s.scrolled(box(700, 2600));
    expect(s.following()).toBe(true);
  });
});
