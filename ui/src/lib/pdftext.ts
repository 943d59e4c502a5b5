// What a PDF's text becomes before it is stored: page text rebuilt from positioned text items,
// the document title, the outline as a flat list and the rule for documents that are pictures
// of pages. Pure: the PDF library is reached only through the small shapes below.
import type { Document, OutlineEntry } from "../api/commands";

/** One positioned piece of text, as the PDF library hands it out. */
export interface TextItem {
  str: string;
  /** The text matrix [a, b, c, d, e, f]; f is the baseline's vertical position. */
  transform: number[];
  height: number;
  hasEOL: boolean;
}

/** The page's text in reading order: paragraphs apart by one empty line, lines joined by blanks. */
export function pageText(items: ReadonlyArray<TextItem | object>): string {
  let text = "";
  let lastBaseline: number | null = null;
  let lastHeight = 0;
  for (const item of items) {
    if (!("str" in item) || typeof item.str !== "string") continue; // marked-content markers
    const baseline = item.transform[5];
    const height = item.height || Math.abs(item.transform[3]) || lastHeight;
    const blank = item.str.trim() === "";
    if (lastBaseline !== null && !blank) {
      const distance = Math.abs(baseline - lastBaseline);
      const size = Math.max(lastHeight, height);
      if (distance > 1.7 * size) text += "\n\n";
      else if (distance > 0.5 * size && !text.endsWith("\n")) text += "\n";
    }
    text += item.str;
    if (item.hasEOL) text += "\n";
    if (!blank) {
      lastBaseline = baseline;
      if (height) lastHeight = height;
    }
  }
  return cleanPageText(text);
}

/**
 * Joins the lines of a paragraph: a word hyphenated over a line break is made whole, a single
 * line break becomes a blank, and blank runs shrink; paragraphs stay apart by "\n\n", which
 * is where the stored text is later cut for search.
 */
export function cleanPageText(text: string): string {
  return text
    .replace(/(\p{L})-\n(\p{Ll})/gu, "$1$2")
    .replace(/[ \t]*(?<!\n)\n(?!\n)[ \t]*/g, " ")
    .replace(/[ \t]{2,}/g, " ")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// Titles that word processors and exporters leave behind instead of a real one.
const FILE_LIKE_TITLE = /\.(doc|docx|tex|indd|pdf)$/i;
const PLACEHOLDER_TITLE = /^(untitled|microsoft)/i;

/** The document's own title when it is a real one, else one made from the file name. */
export function docTitle(infoTitle: unknown, fileName: string): string {
  const own = typeof infoTitle === "string" ? infoTitle.trim() : "";
  if ([...own].length > 3 && !FILE_LIKE_TITLE.test(own) && !PLACEHOLDER_TITLE.test(own)) return own;
  return fileName
    .replace(/\.pdf$/i, "")
    .replace(/_+/g, " ")
    .trim();
}

/** An outline item as the PDF library gives it: a destination (or its name) and children. */
export interface OutlineItem {
  title: string;
  dest: string | unknown[] | null;
  items: OutlineItem[];
}

/** What resolving a destination needs from the opened document. */
export interface DestinationLookup {
  getDestination(name: string): Promise<unknown[] | null>;
  getPageIndex(ref: { num: number; gen: number }): Promise<number>;
}

/** The most outline entries kept, and the deepest level whose children are read. */
export const OUTLINE_LIMIT = 400;
const OUTLINE_MAX_DEPTH = 3;

/** The 1-based page a destination points at, or 0 when it points nowhere known. */
export async function destinationPage(doc: DestinationLookup, dest: OutlineItem["dest"]): Promise<number> {
  try {
    const explicit = typeof dest === "string" ? await doc.getDestination(dest) : dest;
    const target = Array.isArray(explicit) ? explicit[0] : undefined;
    if (Number.isInteger(target)) return (target as number) + 1;
    if (target && typeof target === "object" && "num" in target && "gen" in target) {
      return (await doc.getPageIndex(target as { num: number; gen: number })) + 1;
    }
  } catch {
    // A broken destination only loses its entry.
  }
  return 0;
}

/** The outline depth first as {title, page, depth}, entries without a title or page left out. */
export async function flattenOutline(doc: DestinationLookup, outline: OutlineItem[] | null): Promise<OutlineEntry[]> {
  const entries: OutlineEntry[] = [];
  const walk = async (items: OutlineItem[], depth: number): Promise<void> => {
    for (const item of items) {
      if (entries.length >= OUTLINE_LIMIT) return;
      const page = await destinationPage(doc, item.dest);
      const title = String(item.title ?? "")
        .replace(/\s+/g, " ")
        .trim();
      if (title && page) entries.push({ title, page, depth });
      if (depth < OUTLINE_MAX_DEPTH && item.items?.length) await walk(item.items, depth + 1);
    }
  };
  await walk(outline ?? [], 0);
  return entries;
}

/** Fewer characters per page than this and the pages are taken to be pictures. */
const SCANNED_CHARS_PER_PAGE = 40;

/** Whether the document's pages hold so little text that they are likely scanned images. */
export function looksScanned(doc: Pick<Document, "pages" | "chars">): boolean {
  return doc.pages > 0 && doc.chars / doc.pages < SCANNED_CHARS_PER_PAGE;
}
