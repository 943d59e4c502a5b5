// @vitest-environment jsdom
import { Lexer } from "marked";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MARKDOWN_CACHE_CHARS, markdownCachedChars, renderMarkdown } from "./markdown";

afterEach(() => vi.restoreAllMocks());

describe("the Markdown cache", () => {
  it("keeps two long sessions' messages, so going back to one parses nothing again", () => {
    // Two sessions of 400 tutor replies each, a few hundred characters apiece.
    const reply = (s: number, i: number) =>
      `### Exemplo ${i + 1} da sessão ${s}\n\nVamos por partes: **identifique** a função e derive termo a termo.\n\n- um\n- dois\n`;
    const sessions = [0, 1].map((s) => Array.from({ length: 400 }, (_, i) => reply(s, i)));
    for (const texts of sessions) for (const t of texts) renderMarkdown(t);
    const lex = vi.spyOn(Lexer, "lex");
    const again = sessions[0].map((t) => renderMarkdown(t));
    expect(lex).not.toHaveBeenCalled();
    expect(again[399]).toContain("<h3>Exemplo 400 da sessão 0</h3>");
    // 800 replies parsed and sanitised under jsdom: seconds on a loaded machine.
  }, 30_000);

  it("stays within its budget of characters, and keeps no text larger than a share of it", () => {
    // Text too deeply nested to parse is drawn as plain text: cheap to render, as large as needed.
    const big = (i: number, share = 0.1) => ">".repeat(20) + ` ${i}\n` + "x".repeat(MARKDOWN_CACHE_CHARS * share);
    for (let i = 0; i < 8; i++) renderMarkdown(big(i));
    expect(markdownCachedChars()).toBeLessThanOrEqual(MARKDOWN_CACHE_CHARS);
    expect(markdownCachedChars()).toBeGreaterThan(MARKDOWN_CACHE_CHARS / 2);
    const before = markdownCachedChars();
    renderMarkdown(big(9, 0.15));
    expect(markdownCachedChars()).toBe(before);
  });
});
