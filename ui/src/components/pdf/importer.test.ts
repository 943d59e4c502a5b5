import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: string[] = [];
const cmd = vi.hoisted(() => ({
  docCreate: vi.fn(),
  docFilePut: vi.fn(),
  docDelete: vi.fn(),
  docsList: vi.fn(),
}));
vi.mock("../../api/commands", () => cmd);
vi.mock("../../shell/nav", () => ({ goHome: () => calls.push("goHome") }));

const opened = vi.hoisted(() => ({ pdfs: new Map<string, unknown>(), given: [] as Uint8Array[], closed: 0 }));
vi.mock("./pdf", async (real) => ({
  ...(await real<typeof import("./pdf")>()),
  openPdf: async (bytes: Uint8Array) => {
    opened.given.push(bytes);
    const pdf = opened.pdfs.get(new TextDecoder().decode(bytes));
    if (!pdf) throw new Error("Invalid PDF structure.");
    return pdf;
  },
  closePdf: async () => {
    opened.closed += 1;
  },
}));

const { dropActive, importFiles, installDropImport } = await import("./importer");
const store = await import("../../api/store");

/** A PDF of `pages` pages whose page n reads "página n". */
function fakePdf(pages: number, title: unknown = undefined) {
  const item = (str: string) => ({ str, transform: [12, 0, 0, 12, 72, 700], height: 12, hasEOL: false });
  return {
    numPages: pages,
    getPage: async (n: number) => ({
      getTextContent: async () => ({ items: [item(`página`), item(` ${n}`)] }),
      cleanup: () => calls.push(`cleanup ${n}`),
    }),
    getMetadata: async () => ({ info: { Title: title } }),
    getOutline: async () => [{ title: "Capítulo 1", dest: [0], items: [] }],
    getDestination: async () => null,
    getPageIndex: async () => 0,
  };
}

const pdfFile = (name: string, body = name, type = "application/pdf") => new File([body], name, { type });

beforeEach(() => {
  calls.length = 0;
  opened.pdfs.clear();
  opened.given.length = 0;
  opened.closed = 0;
  store.setImportProgress(null);
  store.setPendingDoc(null);
  cmd.docCreate.mockReset().mockImplementation(async (input) => ({ id: `id-${input.file_name}`, ...input }));
  cmd.docFilePut.mockReset().mockResolvedValue(null);
  cmd.docDelete.mockReset().mockResolvedValue(null);
  cmd.docsList.mockReset().mockImplementation(async () => {
    calls.push("loadDocs");
    return [];
  });
});

describe("importing files", () => {
  it("imports only the PDFs, reporting progress on page 1, every fourth page and the last", async () => {
    opened.pdfs.set("livro", fakePdf(9, "Microsoft Word - livro.docx"));
    const progress: unknown[] = [];
    const stop = vi.spyOn(store, "setImportProgress").mockImplementation((p) => {
      progress.push(p);
      return p as never;
    });
    const book = pdfFile("livro_de_biologia.PDF", "livro", "");
    await importFiles([pdfFile("foto.png", "png", "image/png"), book]);
    stop.mockRestore();

    expect(progress).toEqual([
      { name: "livro_de_biologia.PDF", page: 0, pages: 0 },
      ...[1, 4, 8, 9].map((page) => ({ name: "livro_de_biologia.PDF", page, pages: 9 })),
      null,
    ]);
    expect(cmd.docCreate).toHaveBeenCalledExactlyOnceWith({
      title: "livro de biologia",
      file_name: "livro_de_biologia.PDF",
      pages: Array.from({ length: 9 }, (_, i) => `página ${i + 1}`),
      outline: [{ title: "Capítulo 1", page: 1, depth: 0 }],
    });
    // The library got its own copy; the upload carries the bytes of the file.
    const [id, uploaded] = cmd.docFilePut.mock.calls[0];
    expect(id).toBe("id-livro_de_biologia.PDF");
    expect(new TextDecoder().decode(uploaded)).toBe("livro");
    expect(uploaded).not.toBe(opened.given[0]);
    expect(calls.filter((c) => c.startsWith("cleanup"))).toHaveLength(9);
    expect(opened.closed).toBe(1);
    expect(calls.slice(-2)).toEqual(["loadDocs", "goHome"]);
    expect(store.pendingDoc()?.id).toBe("id-livro_de_biologia.PDF");
  });

  it("stops at the first failure and leaves its text shown", async () => {
    opened.pdfs.set("bom", fakePdf(1));
    await importFiles([pdfFile("bom.pdf", "bom"), pdfFile("quebrado.pdf"), pdfFile("outro.pdf", "bom")]);
    expect(store.importProgress()).toEqual({
      name: "quebrado.pdf",
      page: 0,
      pages: 0,
      error: "Não consegui ler quebrado.pdf: Invalid PDF structure.",
    });
    expect(cmd.docCreate).toHaveBeenCalledOnce();
    expect(calls).toContain("loadDocs");
    expect(calls).not.toContain("goHome");
    expect(store.pendingDoc()).toBeNull();
  });

  it("takes out a document whose file could not be stored", async () => {
    opened.pdfs.set("a", fakePdf(2));
    cmd.docFilePut.mockRejectedValue("disco cheio");
    await importFiles([pdfFile("a.pdf", "a")]);
    expect(cmd.docDelete).toHaveBeenCalledExactlyOnceWith("id-a.pdf");
    expect(store.importProgress()?.error).toBe("Não consegui ler a.pdf: disco cheio");
    expect(opened.closed).toBe(1);
  });

  it.each([
    ["a running import", null, false],
    ["a failure still shown", "Não consegui ler x.pdf: y", true],
  ])("while %s is showing, a new import runs: %s", async (_name, error, runs) => {
    opened.pdfs.set("novo", fakePdf(1));
    store.setImportProgress({ name: "x.pdf", page: 2, pages: 10, ...(error ? { error } : {}) });
    await importFiles([pdfFile("novo.pdf", "novo")]);
    expect(cmd.docCreate).toHaveBeenCalledTimes(runs ? 1 : 0);
  });

  it("does nothing without a PDF", async () => {
    await importFiles([pdfFile("nota.txt", "x", "text/plain")]);
    expect(store.importProgress()).toBeNull();
    expect(calls).toEqual([]);
  });
});

describe("dropping on the window", () => {
  const drag = (type: string, types: string[], files: File[] = []) => {
    const e = new Event(type, { cancelable: true }) as Event & { dataTransfer: unknown };
    e.dataTransfer = { types, files };
    return e;
  };

  it("shows the overlay while files are over the window and imports what is dropped", async () => {
    opened.pdfs.set("solto", fakePdf(1));
    const target = new EventTarget();
    const remove = installDropImport(target as unknown as Window);
    const enter = drag("dragenter", ["Files"]);
    target.dispatchEvent(enter);
    target.dispatchEvent(drag("dragenter", ["Files"])); // into a child element
    expect(enter.defaultPrevented).toBe(true);
    target.dispatchEvent(drag("dragleave", ["Files"]));
    expect(dropActive()).toBe(true);
    target.dispatchEvent(drag("dragleave", ["Files"]));
    target.dispatchEvent(drag("dragleave", ["Files"])); // never below zero
    expect(dropActive()).toBe(false);

    // Dragged text is not ours to take.
    const text = drag("dragenter", ["text/plain"]);
    target.dispatchEvent(text);
    expect([text.defaultPrevented, dropActive()]).toEqual([false, false]);

    target.dispatchEvent(drag("dragenter", ["Files"]));
    const drop = drag("drop", ["Files"], [pdfFile("solto.pdf", "solto")]);
    target.dispatchEvent(drop);
    expect([drop.defaultPrevented, dropActive()]).toEqual([true, false]);
    await vi.waitFor(() => expect(calls).toContain("goHome"));
    expect(cmd.docCreate).toHaveBeenCalledOnce();
    remove();
  });
});
