// The PDF library inside the page: loaded with its worker on first use, once, and fed only
// from the executable's own files. Opened documents of the library are kept for the viewer.
import type { PDFDocumentProxy, PDFWorker } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { docFile } from "../../api/commands";

export type OpenedPdf = PDFDocumentProxy;

type PdfLib = typeof import("pdfjs-dist");

let library: Promise<{ lib: PdfLib; worker: PDFWorker }> | null = null;

function pdfLibrary() {
  library ??= import("pdfjs-dist").then(
    (lib) => {
      lib.GlobalWorkerOptions.workerSrc = workerUrl;
      // One worker thread parses every document; closing a document leaves it running.
      return { lib, worker: new lib.PDFWorker() };
    },
    (err) => {
      library = null; // a failed load is tried again next time
      throw err;
    },
  );
  return library;
}

/** The text of a failure for the learner: an error's message, or the thrown value itself. */
export function errorText(err: unknown): string {
  if (err && typeof err === "object" && "message" in err && typeof err.message === "string") return err.message;
  return String(err);
}

/**
 * Opens PDF bytes. The library may take the buffer over, so callers that still need the bytes
 * pass a copy. A document with a password fails: nothing here asks for one.
 */
export async function openPdf(bytes: Uint8Array): Promise<OpenedPdf> {
  const { lib, worker } = await pdfLibrary();
  const task = lib.getDocument({
    data: bytes,
    worker,
    cMapUrl: "/pdfjs/cmaps/",
    cMapPacked: true,
    standardFontDataUrl: "/pdfjs/standard_fonts/",
    wasmUrl: "/pdfjs/wasm/",
    // The app's own scheme is not http, so the library would not fetch its data files from
    // the worker unless told; they are same-origin files there too.
    useWorkerFetch: true,
    // Pages are drawn on the page's thread; there is no separate renderer script.
    disableWorkerRendering: true,
    enableXfa: false,
  });
  return task.promise;
}

const opened = new Map<string, Promise<OpenedPdf>>();

/** The opened PDF of a stored document, read from its file once and then kept. */
export function loadDoc(id: string): Promise<OpenedPdf> {
  let pdf = opened.get(id);
  if (!pdf) {
    pdf = docFile(id).then(openPdf);
    opened.set(id, pdf);
    pdf.catch(() => {
      if (opened.get(id) === pdf) opened.delete(id);
    });
  }
  return pdf;
}

/** Closes a document's kept PDF, if any. */
export function forgetDoc(id: string): void {
  const pdf = opened.get(id);
  if (!pdf) return;
  opened.delete(id);
  void pdf.then(closePdf, () => {});
}

/** Closes an opened PDF and frees what the worker holds for it. */
export function closePdf(pdf: OpenedPdf): Promise<void> {
  return pdf.loadingTask.destroy().catch(() => {});
}
