// Bringing PDFs into the library: every way in (window drop, file picker, the library's and
// the quick search's buttons, the home screen's material menu) ends in `importFiles`. The text
// is read here, in the page; the native side stores it, then the file's bytes.
import { createSignal } from "solid-js";
import { docCreate, docDelete, docFilePut, type Document as Doc } from "../../api/commands";
import { importProgress, loadDocs, setImportProgress, setPendingDoc, type ImportProgress } from "../../api/store";
import { docTitle, flattenOutline, pageText, type OutlineItem } from "../../lib/pdftext";
import { goHome } from "../../shell/nav";
import { closePdf, errorText, openPdf } from "./pdf";

export type ProgressReport = Omit<ImportProgress, "error">;

const isPdf = (f: File) => f.type === "application/pdf" || /\.pdf$/i.test(f.name);

/** Progress is reported on the first page, every fourth and the last, not on every page. */
const reportsProgress = (page: number, pages: number) => page === 1 || page % 4 === 0 || page === pages;

/**
 * Reads one PDF and stores it: text and outline first, then the file. Answers the stored
 * document; when anything fails, nothing of it stays behind.
 */
export async function importPdf(file: File, onProgress: (p: ProgressReport) => void): Promise<Doc> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  // The library takes over the buffer it is given; the bytes read stay whole for the upload.
  const pdf = await openPdf(bytes.slice());
  try {
    const pages = pdf.numPages;
    const texts: string[] = [];
    for (let n = 1; n <= pages; n++) {
      const page = await pdf.getPage(n);
      try {
        texts.push(pageText((await page.getTextContent()).items));
      } finally {
        page.cleanup();
      }
      if (reportsProgress(n, pages)) onProgress({ name: file.name, page: n, pages });
    }
    let infoTitle: unknown;
    try {
      infoTitle = ((await pdf.getMetadata()).info as { Title?: unknown }).Title;
    } catch {
      // unreadable information: the title comes from the file name
    }
    let outline: Awaited<ReturnType<typeof flattenOutline>> = [];
    try {
      outline = await flattenOutline(pdf, (await pdf.getOutline()) as OutlineItem[] | null);
    } catch {
      // no usable outline
    }
    const doc = await docCreate({ title: docTitle(infoTitle, file.name), file_name: file.name, pages: texts, outline });
    try {
      await docFilePut(doc.id, bytes);
    } catch (err) {
      // A document without its file could never be shown: take it out again.
      await docDelete(doc.id).catch(() => {});
      throw err;
    }
    return doc;
  } finally {
    await closePdf(pdf);
  }
}

/**
 * Imports the PDFs among `files`, one after the other. The first failure stops the rest and
 * stays shown until the learner closes it; after a full run the last document becomes the
 * home screen's material.
 */
export async function importFiles(files: Iterable<File> | ArrayLike<File>): Promise<void> {
  const pdfs = Array.from(files).filter(isPdf);
  const running = importProgress();
  // A failure still shown does not block: the new import takes its place.
  if (pdfs.length === 0 || (running && !running.error)) return;
  let last: Doc | null = null;
  for (const file of pdfs) {
    setImportProgress({ name: file.name, page: 0, pages: 0 });
    try {
      last = await importPdf(file, setImportProgress);
    } catch (err) {
      setImportProgress({
        name: file.name,
        page: 0,
        pages: 0,
        error: `Não consegui ler ${file.name}: ${errorText(err)}`,
      });
      await loadDocs().catch(() => {});
      return;
    }
  }
  setImportProgress(null);
  await loadDocs().catch(() => {});
  if (last) {
    setPendingDoc(last);
    goHome();
  }
}

let picker: HTMLInputElement | null = null;

/**
 * Lets the learner choose PDFs with the system's file dialog, and imports them. One hidden
 * field serves every pick; its value is emptied so that the same file can be chosen again.
 */
export function pickPdfFiles(): void {
  if (!picker) {
    picker = document.createElement("input");
    picker.type = "file";
    picker.accept = "application/pdf,.pdf";
    picker.multiple = true;
    picker.hidden = true;
    picker.id = "pdf-picker";
    picker.addEventListener("change", () => {
      const files = Array.from(picker!.files ?? []);
      picker!.value = "";
      if (files.length) void importFiles(files);
    });
    document.body.append(picker);
  }
  picker.click();
}

const [dropActive, setDropActive] = createSignal(false);
/** True while files are dragged over the window. */
export { dropActive };

const carriesFiles = (e: DragEvent) => !!e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files");

/** Makes the whole window a drop zone for PDFs; answers how to remove it again. */
export function installDropImport(target: Window = window): () => void {
  // Enter and leave fire for every element crossed: the overlay hides when they balance.
  let depth = 0;
  const onEnter = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth += 1;
    setDropActive(true);
  };
  const onOver = (e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
  };
  const onLeave = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) setDropActive(false);
  };
  const onDrop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth = 0;
    setDropActive(false);
    void importFiles(e.dataTransfer!.files);
  };
  target.addEventListener("dragenter", onEnter);
  target.addEventListener("dragover", onOver);
  target.addEventListener("dragleave", onLeave);
  target.addEventListener("drop", onDrop);
  return () => {
    target.removeEventListener("dragenter", onEnter);
    target.removeEventListener("dragover", onOver);
    target.removeEventListener("dragleave", onLeave);
    target.removeEventListener("drop", onDrop);
    setDropActive(false);
  };
}
