// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { citedPage, findCitations, linkCitations } from "./citations";

describe("citations", () => {
  it.each([
    ["veja p. 12", "p. 12", 12],
    ["em pp. 3-5", "pp. 3-5", 3],
    ["(p.12)", "p.12", 12],
    ["pág. 7", "pág. 7", 7],
    ["nas páginas 10–12.", "páginas 10–12", 10],
    ["PAGS 4 - 6", "PAGS 4 - 6", 4],
    ["pagina 9", "pagina 9", 9],
  ])("%j cites %j, page %i", (text, cited, page) => {
    expect(findCitations(text)).toEqual([{ index: text.indexOf(cited), text: cited, page }]);
  });

  it.each(["top. 12", "ép. 12", "p.  12", "pgs. 3", "p. x"])("%j cites nothing", (text) => {
    expect(findCitations(text)).toEqual([]);
  });

  it("links text only, never inside links, code, formulas or attributes", () => {
    const html =
      '<p title="p. 3">Leia p. 3 e <strong>pp. 4-5</strong>.</p>' +
      '<p><a href="https://example.org">p. 6</a> <code>p. 7</code></p><pre>p. 8</pre>' +
      '<span class="katex"><span>p. 9</span></span><span class="math-pending">p. 10</span>';
    const out = document.createElement("div");
    out.innerHTML = linkCitations(html);
    const buttons = [...out.querySelectorAll("button")];
    expect(buttons.map((b) => [b.textContent, b.dataset.page, b.type, b.className])).toEqual([
      ["p. 3", "3", "button", "cite"],
      ["pp. 4-5", "4", "button", "cite"],
    ]);
    expect(out.querySelector("p")!.getAttribute("title")).toBe("p. 3");
    expect(out.textContent).toBe("Leia p. 3 e pp. 4-5.p. 6 p. 7p. 8p. 9p. 10");
  });

  it("leaves text without citations untouched and keeps escaping", () => {
    const html = "<p>a &lt;b&gt; &amp; p. 2</p>";
    expect(linkCitations("<p>nada</p>")).toBe("<p>nada</p>");
    expect(linkCitations(html)).toBe(
      '<p>a &lt;b&gt; &amp; <button type="button" class="cite" data-page="2">p. 2</button></p>',
    );
  });

  it("links a long conversation in one pass, skipping nested elements as a whole", () => {
    const para =
      '<p>Veja p. 4 e <a href="x"><em>p. 5</em> p. 6</a> <span class="katex"><span><span>p. 7</span></span> p. 8</span> p. 9<br></p>';
    const html = para.repeat(20000);
    const out = linkCitations(html);
    const d = document.createElement("div");
    d.innerHTML = out.slice(0, out.indexOf("</p>") + 4);
    expect([...d.querySelectorAll("button.cite")].map((b) => b.textContent)).toEqual(["p. 4", "p. 9"]);
    expect(out.split('class="cite"')).toHaveLength(40001);
  });

  it("finds the page of a clicked citation", () => {
    const out = document.createElement("div");
    out.innerHTML = linkCitations("<p>p. 12</p>") + '<button class="cite" data-page="0">x</button>';
    expect(citedPage(out.querySelector("button"))).toBe(12);
    expect(citedPage(out.querySelector("p"))).toBeUndefined();
    expect(citedPage(out.querySelectorAll("button")[1])).toBeUndefined();
  });
});
