// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { openableUrl, takeLinkClick } from "./links";

describe("links in rendered text", () => {
  it.each([
    ["https://example.org/a?b=1", "https://example.org/a?b=1"],
    [" HTTPS://Example.org", "https://example.org/"],
    ["http://example.org", undefined],
    ["javascript:alert(1)", undefined],
    ["JaVaScRiPt:alert(1)", undefined],
    ["mailto:a@b.c", undefined],
    ["file:///etc/passwd", undefined],
    ["/index.html", undefined],
    ["#top", undefined],
    ["", undefined],
    [null, undefined],
  ])("%j opens %j", (href, url) => {
    expect(openableUrl(href)).toBe(url);
  });

  it("takes every click on a link and opens only https", () => {
    document.body.innerHTML =
      '<div><a href="https://example.org/x"><em>site</em></a><a href="javascript:alert(1)">x</a><p>text</p></div>';
    const open = vi.fn();
    const click = (el: Element, init: MouseEventInit = {}, type = "click") => {
      const e = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
      el.addEventListener(type, (ev) => takeLinkClick(ev as MouseEvent, open), { once: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(click(document.querySelector("em")!)).toBe(true);
    expect(open).toHaveBeenCalledWith("https://example.org/x");
    open.mockClear();
    expect(click(document.querySelector('a[href^="javascript"]')!)).toBe(true);
    expect(click(document.querySelector("em")!, { button: 1 }, "auxclick")).toBe(true);
    expect(open).not.toHaveBeenCalled();
    expect(click(document.querySelector("p")!)).toBe(false);
  });
});
