// @vitest-environment jsdom
import katex from "katex";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { MAX_FORMULAS_EM } from "./bounds";
import { formulasDrawn } from "./heights";

// The page's layout, faked: every box of a formula marked `data-em` stands that many em tall, a
// pixel per em wide, the rest of the page nothing.
let reads = 0;
beforeEach(() => {
  reads = 0;
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    reads++;
    const em = Number(this.closest<HTMLElement>("[data-em]")?.dataset.em ?? 0);
    return new DOMRect(0, 0, em, em * 16);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

let n = 0;
/** A message with one text, its formulas (`x_{…}`, each new) standing as tall as `ems` say. */
function message(ems: number[], texs = ems.map(() => `x_{${++n}}`)) {
  const msg = document.createElement("div");
  msg.dataset.msg = `m${++n}`;
  const view = document.createElement("div");
  view.className = "md";
  view.innerHTML = texs.map((tex) => `<p>Veja ${katex.renderToString(tex)}.</p>`).join("");
  view.querySelectorAll<HTMLElement>(".katex").forEach((k, i) => (k.dataset.em = String(ems[i])));
  msg.append(view);
  document.body.append(msg);
  formulasDrawn(view);
  return { msg, view, texs };
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const sources = (el: Element) => Array.from(el.querySelectorAll("code.math-source"), (c) => c.textContent);
const settled = (el: Element) => el.hasAttribute("data-formulas-settled");

it("spends a message's height on its formulas in reply order, showing those past it as their source", async () => {
  const { msg, texs } = message([200, 100, MAX_FORMULAS_EM - 200]);
  await frame();
  expect(sources(msg)).toEqual([texs[1]]);
  expect(msg.querySelectorAll(".katex")).toHaveLength(2);
  // Settled once what stays has been looked at again.
  expect(settled(msg)).toBe(false);
  await frame();
  expect(settled(msg)).toBe(true);
});

it("shows a formula measured too tall before as its source as soon as it is drawn again, unread", async () => {
  const tall = `\\rule{1em}{${++n}em}`;
  const first = message([MAX_FORMULAS_EM + 1], [tall]);
  await frame();
  expect(sources(first.msg)).toEqual([tall]);
  reads = 0;
  const again = message([MAX_FORMULAS_EM + 1], [tall]);
  await Promise.resolve(); // the task that drew it is over; no frame yet
  expect(sources(again.msg)).toEqual([tall]);
  expect(reads).toBe(0);
});

it("takes a message's mark off while it is drawn again, and while a formula waits to be typeset", async () => {
  const { msg, view } = message([1]);
  await frame();
  expect(settled(msg)).toBe(true);
  view.insertAdjacentHTML("beforeend", '<p><span class="math-pending">y^2</span></p>');
  formulasDrawn(view);
  await Promise.resolve();
  expect(settled(msg)).toBe(false);
  await frame();
  expect(settled(msg)).toBe(false);
  view.lastElementChild!.innerHTML = katex.renderToString("y^2");
  formulasDrawn(view);
  await frame();
  expect(settled(msg)).toBe(true);
});
