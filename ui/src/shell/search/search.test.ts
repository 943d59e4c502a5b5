import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchResults, Session } from "../../api/commands";
import { buildMenu, type Item } from "./items";
import { fold, markWords, plainSnippet, queryWords, SHOWN_CHARS, snippetSegments, type Segment } from "./query";
import { createSearcher, SEARCH_DELAY_MS } from "./searcher";

/** Segments written with the marked pieces in brackets. */
const show = (segs: Segment[]) => segs.map((s) => (s.mark ? `[${s.text}]` : s.text)).join("");

describe("reading and marking", () => {
  it("folds diacritics and case, and splits at everything but letters and digits", () => {
    expect(fold("Função ÇÃO")).toBe("funcao cao");
    expect(queryWords("  Funções, 2ª-ordem!! ")).toEqual(["funcoes", "2a", "ordem"]);
    expect(queryWords("  ")).toEqual([]);
    expect(queryWords("ação lição AÇÃO, acao")).toEqual(["acao", "licao"]);
  });

  it("marks only the part of a long text that a row shows", () => {
    const statement = "Uma lição sobre ação. ".repeat(50_000);
    const segs = markWords(statement, ["acao", "licao", "acao"]);
    expect(segs.map((s) => s.text).join("")).toBe(statement.slice(0, SHOWN_CHARS) + "…");
    expect(segs.filter((s) => s.mark).map((s) => s.text)).toEqual(statement.slice(0, SHOWN_CHARS).match(/lição|ação/g));
    expect(segs.at(-1)).toEqual({ text: "…", mark: false });
  });

  it("lists a query of thousands of words over a megabyte goal as a row's worth of text", () => {
    const query = Array.from({ length: 2000 }, (_, i) => `palavra${i}`).join(" ");
    const goal = "palavra1 ".repeat(120_000);
    const results = { ...none, sessions: [{ ...session("s", "Título"), goal }] };
    const item = menu(query, results).items.find((i) => i.view.kind === "session")!;
    const shown = item.view.kind === "session" ? item.view.goal : [];
    expect(shown.reduce((n, s) => n + s.text.length, 0)).toBeLessThanOrEqual(SHOWN_CHARS + 1);
    expect(shown.filter((s) => s.mark).every((s) => s.text === "palavra1")).toBe(true);
  });

  it.each([
    ["Função afim", ["funcao"], "[Função] afim"],
    ["banana", ["an"], "b[anan]a"],
    ["Revisar agora", ["revis"], "[Revis]ar agora"],
    ["ab ba", ["a", "b"], "[ab] [ba]"],
    // "ﬁ" folds to two letters: positions would not match, so nothing is marked.
    ["ﬁlosofia", ["filo"], "ﬁlosofia"],
    ["sem nada", ["xyz"], "sem nada"],
  ])("%j with %j reads %j", (text, words, marked) => {
    expect(show(markWords(text, words))).toBe(marked);
  });

  it.each([
    ["**\u0002Como\u0003 calcular juros compostos**", "[Como] calcular juros compostos"],
    ["## \u0002Juros\u0003\n\n- taxa *mensal*\n- `i = 0,01`", "[Juros] taxa mensal i = 0,01"],
    ["o \u0002*limite*\u0003 e _a_ ~~b~~", "o [limite] e a b"],
    ["> veja [a \u0002regra\u0003](https://x.y/z) e ![fig](data:,)", "veja a [regra] e fig"],
    // Unpaired markers at the window's edges; "*" and "_" inside words and between numbers stay.
    ["…juros** de 2*3 em taxa_juros e *\u0002juros\u0003", "…juros de 2*3 em taxa_juros e [juros]"],
    ['```zq-plan\n{"nodes": []}\n```', '{"nodes": []}'],
  ])("a message snippet %j shows as %j", (snippet, shown) => {
    expect(show(snippetSegments(plainSnippet(snippet)))).toBe(shown);
  });

  it("marks snippet matches between U+0002 and U+0003 and drops the two characters", () => {
    const segs = snippetSegments("…a \u0002derivada\u0003 de <b>\u0002f\u0003</b>…");
    expect(segs).toEqual([
      { text: "…a ", mark: false },
      { text: "derivada", mark: true },
      { text: " de <b>", mark: false },
      { text: "f", mark: true },
      { text: "</b>…", mark: false },
    ]);
  });
});

const session = (id: string, title: string, extra: Partial<Session> = {}): Session => ({
  id,
  title,
  goal: `goal of ${title}`,
  mode: "teach",
  phase: "teach",
  plan: null,
  created_at: 0,
  updated_at: 0,
  message_count: 2,
  doc_id: null,
  subject: null,
  ...extra,
});
const none: SearchResults = { sessions: [], messages: [], ideas: [], passages: [] };
const menu = (query: string, results: SearchResults | null, sessions: Session[] = [], due = 0) =>
  buildMenu({ query, words: queryWords(query), results, sessions, due });
const groups = (items: Item[]) => items.map((i) => i.group);
const labelOf = (i: Item) => (i.view.kind === "action" ? show(i.view.label) : i.view.kind);

describe("the menu", () => {
  it("shows the 4 most recent sessions and every action for an empty field, and no tutor item", () => {
    const list = ["a", "b", "c", "d", "e"].map((id) => session(id, id.toUpperCase()));
    const m = menu("", null, list, 3);
    expect(m.status).toBeNull();
    expect(m.items.slice(0, 4).map((i) => i.target)).toEqual(["a", "b", "c", "d"].map((id) => ({ to: "session", id })));
    expect(groups(m.items.slice(4))).toEqual(Array(9).fill("Ações"));
    const review = m.items.find((i) => i.view.kind === "action" && show(i.view.label) === "Revisar agora")!;
    expect(review.view).toMatchObject({ hint: "3 para hoje" });
    expect(m.items.some((i) => i.group === "Tutor")).toBe(false);
  });

  it("lists at most 3 matching actions, marked, while the search runs", () => {
    const m = menu("revis", null);
    expect(m.items.filter((i) => i.group === "Ações").map(labelOf)).toEqual(["[Revis]ar agora"]);
    const settings = menu("configuracoes", null).items.filter((i) => i.group === "Ações");
    expect(settings.map(labelOf)).toEqual(["Conta e [configurações]", "Ditado e microfone", "Jeito do tutor"]);
    expect(m.status).toBe("searching");
    expect(m.items.at(-1)).toEqual({
      group: "Tutor",
      view: { kind: "tutor", query: "revis" },
      target: { to: "tutor", goal: "revis" },
    });
  });

  it("finds the account entry by its words", () => {
    for (const q of ["sair", "conta", "senha"])
      expect(
        menu(q, none)
          .items.filter((i) => i.group === "Ações")
          .map((i) => i.target),
      ).toEqual([{ to: "action", id: "account" }]);
  });

  it("maps each result kind to its group and its place", () => {
    const results: SearchResults = {
      sessions: [{ id: "s1", title: "Função afim", goal: "entender funções" }],
      messages: [
        {
          id: "m1",
          session_id: "s1",
          session_title: "Função afim",
          role: "assistant",
          snippet: "a \u0002funcao\u0003",
        },
      ],
      ideas: [{ id: "n1", label: "Função", statement: "Uma regra" }],
      passages: [{ doc_id: "d1", doc_title: "Cálculo", page: 12, snippet: "\u0002função\u0003 contínua" }],
    };
    const m = menu("Funcao", results);
    expect(m.status).toBeNull();
    const found = m.items.filter((i) => i.group !== "Ações");
    expect(found.map((i) => [i.group, i.target])).toEqual([
      ["Sessões", { to: "session", id: "s1" }],
      ["Nas conversas", { to: "session", id: "s1", focus: "m1" }],
      ["Ideias aprendidas", { to: "graph", focus: "n1" }],
      ["Nos PDFs", { to: "library", doc: "d1", page: 12 }],
      ["Tutor", { to: "tutor", goal: "Funcao" }],
    ]);
    expect(found[0].view).toMatchObject({ kind: "session" });
    if (found[0].view.kind === "session") {
      expect(show(found[0].view.title)).toBe("[Função] afim");
      expect(show(found[0].view.goal)).toBe("entender funções");
    }
    if (found[3].view.kind === "passage") expect(show(found[3].view.snippet)).toBe("[função] contínua");
  });

  it("says when nothing was found", () => {
    expect(menu("zzz", none).status).toBe("nothing");
  });
});

describe("the typing pause", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const calls: { query: string; resolve: (r: SearchResults) => void; reject: (e: unknown) => void }[] = [];
    const delivered: [string, SearchResults | null][] = [];
    const searcher = createSearcher(
      (query) => new Promise((resolve, reject) => calls.push({ query, resolve, reject })),
      (q, r) => delivered.push([q, r]),
    );
    return { calls, delivered, searcher };
  }
  const answer = (label: string): SearchResults => ({ ...none, ideas: [{ id: label, label, statement: "" }] });

  it("sends one search, for the last text, 90 ms after typing stops", async () => {
    const { calls, searcher } = setup();
    searcher.setQuery("gra");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1);
    searcher.setQuery("graf");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.query)).toEqual(["graf"]);
  });

  it("ignores a late answer to an earlier query and a failure", async () => {
    const { calls, delivered, searcher } = setup();
    searcher.setQuery("gra");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    searcher.setQuery("graf");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    calls[1].resolve(answer("new"));
    calls[0].resolve(answer("old"));
    await vi.runAllTimersAsync();
    expect(delivered).toEqual([
      ["gra", null],
      ["graf", null],
      ["graf", answer("new")],
    ]);
    searcher.setQuery("x");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    calls[2].reject("database lock poisoned");
    await vi.runAllTimersAsync();
    expect(delivered.at(-1)).toEqual(["x", null]);
  });

  it("clears the results for an empty query without searching, and forgets all once disposed", async () => {
    const { calls, delivered, searcher } = setup();
    searcher.setQuery("a");
    searcher.setQuery("");
    await vi.runAllTimersAsync();
    expect(calls).toEqual([]);
    expect(delivered.at(-1)).toEqual(["", null]);
    searcher.setQuery("b");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    searcher.dispose();
    calls[0].resolve(answer("b"));
    await vi.runAllTimersAsync();
    expect(delivered.at(-1)).toEqual(["b", null]);
  });
});
