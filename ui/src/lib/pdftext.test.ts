import { describe, expect, it } from "vitest";
import {
  OUTLINE_LIMIT,
  cleanPageText,
  docTitle,
  flattenOutline,
  looksScanned,
  pageText,
  type DestinationLookup,
  type OutlineItem,
} from "./pdftext";

/** A text item on baseline `y` of height `h`. */
const item = (str: string, y: number, { h = 12, eol = false } = {}) => ({
  str,
  transform: [h, 0, 0, h, 72, y],
  height: h,
  hasEOL: eol,
});

describe("page text", () => {
  it.each([
    ["lines 14 apart at height 12 join with a blank", [item("Primeira", 700), item("linha", 686)], "Primeira linha"],
    [
      "a gap of 30 starts a paragraph",
      [item("Fim do parágrafo.", 700, { eol: true }), item("Novo parágrafo", 670)],
      "Fim do parágrafo.\n\nNovo parágrafo",
    ],
    ["pieces on one baseline run together", [item("foto", 700), item("ssíntese", 700)], "fotossíntese"],
    [
      "a word hyphenated over two lines is made whole",
      [item("exem-", 700, { eol: true }), item("plo", 686)],
      "exemplo",
    ],
    ["a hyphen before a capital stays", [item("Rio-", 700, { eol: true }), item("Grande", 686)], "Rio- Grande"],
    ["blank items neither move the baseline nor break lines", [item("a", 700), item(" ", 500), item("b", 700)], "a b"],
    [
      "an item without a height takes the matrix scale",
      [
        { ...item("um", 700), height: 0 },
        { ...item("dois", 686), height: 0 },
      ],
      "um dois",
    ],
    [
      "marked-content markers are skipped",
      [{ type: "beginMarkedContent" }, item("texto", 700), { type: "endMarkedContent" }],
      "texto",
    ],
    ["an empty page is empty", [], ""],
  ])("%s", (_name, items, text) => expect(pageText(items)).toBe(text));

  it.each([
    ["  um \n dois  ", "um dois"],
    ["a\n\n\n\nb", "a\n\nb"],
    ["a \t  b", "a b"],
    ["a\n\nb\nc", "a\n\nb c"],
    ["ação-\nção", "açãoção"],
    ["2-\n3", "2- 3"],
  ])("cleans %j to %j", (raw, clean) => expect(cleanPageText(raw)).toBe(clean));
});

describe("title", () => {
  it.each([
    ["Fotossíntese para o ENEM", "a.pdf", "Fotossíntese para o ENEM"],
    ["  Física I  ", "a.pdf", "Física I"],
    ["Microsoft Word - notas.docx", "notas.pdf", "notas"],
    ["relatorio.PDF", "relatorio_final.pdf", "relatorio final"],
    ["Untitled document", "x.pdf", "x"],
    ["abc", "curto.pdf", "curto"],
    ["main.tex", "tese.pdf", "tese"],
    [undefined, "apostila_de_fisica.PDF", "apostila de fisica"],
    [null, "a__b___c.pdf", "a b c"],
    ["", "sem extensão", "sem extensão"],
  ])("info %j and file %j give %j", (info, file, title) => expect(docTitle(info, file)).toBe(title));
});

describe("outline", () => {
  // Page references are {num, gen}; page index = num - 10. Named destinations map to them.
  const doc: DestinationLookup = {
    getDestination: async (name) => (name === "cap2" ? [{ num: 14, gen: 0 }, { name: "XYZ" }] : null),
    getPageIndex: async (ref) => {
      if (ref.num < 10) throw new Error("not a page");
      return ref.num - 10;
    },
  };
  const node = (title: string, dest: OutlineItem["dest"], items: OutlineItem[] = []): OutlineItem => ({
    title,
    dest,
    items,
  });

  it("resolves references, names and numbers, and skips what points nowhere", async () => {
    const outline = [
      node("  Capítulo\n 1 ", [{ num: 10, gen: 0 }]),
      node("Capítulo 2", "cap2", [node("Seção 2.1", [7, { name: "Fit" }])]),
      node("Sem destino", null),
      node("Destino perdido", "nada"),
      node("Referência ruim", [{ num: 3, gen: 0 }]),
      node("   ", [{ num: 11, gen: 0 }]),
    ];
    expect(await flattenOutline(doc, outline)).toEqual([
      { title: "Capítulo 1", page: 1, depth: 0 },
      { title: "Capítulo 2", page: 5, depth: 0 },
      { title: "Seção 2.1", page: 8, depth: 1 },
    ]);
  });

  it("reads no deeper than depth 3, even under an entry that is skipped", async () => {
    let deep = node("d4", [0]);
    for (let d = 3; d >= 0; d--) deep = node(d === 2 ? "" : `d${d}`, [d], [deep]);
    expect((await flattenOutline(doc, [deep])).map((e) => [e.title, e.depth])).toEqual([
      ["d0", 0],
      ["d1", 1],
      ["d3", 3],
    ]);
  });

  it("stops at the limit", async () => {
    const many = Array.from({ length: 1000 }, (_, i) => node(`item ${i}`, [i], [node("filho", [i])]));
    const entries = await flattenOutline(doc, many);
    expect(entries).toHaveLength(OUTLINE_LIMIT);
    expect(entries.at(-1)).toEqual({ title: "filho", page: 200, depth: 1 });
  });

  it("is empty without an outline", async () => {
    expect(await flattenOutline(doc, null)).toEqual([]);
  });
});

describe("scanned documents", () => {
  it.each([
    [10, 350, true],
    [10, 400, false],
    [0, 0, false],
    [1, 0, true],
  ])("%i pages with %i characters: %s", (pages, chars, scanned) =>
    expect(looksScanned({ pages, chars })).toBe(scanned),
  );
});
