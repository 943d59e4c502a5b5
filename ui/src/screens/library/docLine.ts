// The line under a document's title in the library.
import type { Document as Doc } from "../../api/commands";
import { formatDay, plural } from "../../lib/format";

/**
 * Pages, chapters of the outline, the import day and the sessions that study the document:
 * the parts that the line joins with " · ".
 */
export function docLineParts(doc: Doc, sessionCount: number): string[] {
  const parts = [plural(doc.pages, "página", "páginas")];
  const chapters = Array.isArray(doc.outline) ? doc.outline.filter((e) => e.depth === 0).length : 0;
  if (chapters > 0) parts.push(plural(chapters, "capítulo no sumário", "capítulos no sumário"));
  parts.push("importado em " + formatDay(doc.created_at));
  if (sessionCount > 0) parts.push(plural(sessionCount, "sessão", "sessões"));
  return parts;
}
