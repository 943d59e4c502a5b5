// The PDF pieces the rest of the interface uses: importing (every way in ends in
// `importFiles`), the import toast and drop overlay of the shell, the page viewer and the
// opened documents it shares with the library.
import { navigate } from "../../api/store";

export { dropActive, importFiles, importPdf, installDropImport, pickPdfFiles } from "./importer";
export { DropOverlay, ImportToast } from "./ImportToast";
export { forgetDoc, loadDoc, openPdf } from "./pdf";
export { PdfViewer, type PdfViewerProps } from "./PdfViewer";

/** Shows a page of a stored document where no viewer of its own is at hand: in the library. */
export const openDocPage = (doc: string, page = 1) => navigate({ name: "library", doc, page });
