// Page citations in tutor text ("p. 12", "pp. 3-5", "pág. 7", "páginas 10–12") become buttons
// that open the session's document at that page.

export interface Citation {
  index: number;
  text: string;
  /** The first page the citation names. */
  page: number;
}

// A word start is any place not preceded by a letter, digit or underscore of any script, so
// "ép. 12" or "top. 12" are not citations.
const CITATION = /(?<![\p{L}\p{N}_])(?:pp?\.|p[áa]g(?:s|inas?)?\.?)\s?(\d{1,4})(?:\s?[-–]\s?\d{1,4})?/giu;

export function findCitations(text: string): Citation[] {
  const out: Citation[] = [];
  for (const m of text.matchAll(CITATION)) out.push({ index: m.index, text: m[0], page: Number(m[1]) });
  return out;
}

// Elements whose text never holds a citation button: links, code, buttons and formulas.
const SKIP_TAGS = new Set(["a", "code", "pre", "button"]);
const SKIP_CLASS = /(?:^|\s)(?:katex|math-pending)(?:\s|$)/;
const VOID_TAGS = new Set([
  "area",
  "base",
  "br",
  "col",
  "embed",
  "hr",
  "img",
  "input",
  "link",
  "meta",
  "source",
  "track",
  "wbr",
]);
// A tag as the sanitiser writes it out: attribute values always within double quotes.
const TAG = /<(\/?)([A-Za-z][^\s/>]*)((?:\s+[^\s=/>]+(?:="[^"]*")?)*)\s*(\/?)>|<!--[\s\S]*?-->/y;
const CLASS_ATTR = /\sclass="([^"]*)"/;

/**
 * Turns the citations in the text of `html` into buttons; markup and attributes stay as they
 * are. One pass over the text, which is the sanitiser's output (well-formed, quoted).
 */
export function linkCitations(html: string): string {
  let out = "";
  let changed = false;
  // Open elements inside a skipped one, counted from the skipped one itself.
  let skipDepth = 0;
  let at = 0;
  while (at < html.length) {
    const lt = html.indexOf("<", at);
    const textEnd = lt < 0 ? html.length : lt;
    if (textEnd > at) {
      const text = html.slice(at, textEnd);
      const linked = skipDepth > 0 ? text : linkText(text);
      if (linked !== text) changed = true;
      out += linked;
    }
    if (lt < 0) break;
    TAG.lastIndex = lt;
    const m = TAG.exec(html);
    if (!m) {
      // A lone "<" is text (the sanitiser writes it as "&lt;", so this is not expected).
      out += "<";
      at = lt + 1;
      continue;
    }
    out += m[0];
    at = TAG.lastIndex;
    if (m[2] === undefined) continue; // a comment
    const name = m[2].toLowerCase();
    if (m[4] === "/" || VOID_TAGS.has(name)) continue;
    if (m[1] === "/") {
      if (skipDepth > 0) skipDepth--;
    } else if (skipDepth > 0) {
      skipDepth++;
    } else if (SKIP_TAGS.has(name) || SKIP_CLASS.test(CLASS_ATTR.exec(m[3])?.[1] ?? "")) {
      skipDepth = 1;
    }
  }
  return changed ? out : html;
}

/** One run of HTML text (entities as written) with its citations made buttons. */
function linkText(text: string): string {
  const found = findCitations(text);
  if (found.length === 0) return text;
  let out = "";
  let at = 0;
  for (const c of found) {
    out += text.slice(at, c.index) + citationButton(c.text, c.page);
    at = c.index + c.text.length;
  }
  return out + text.slice(at);
}

// The citation's text is digits, letters, dots, blanks and dashes: nothing to escape.
const citationButton = (text: string, page: number) =>
  `<button type="button" class="cite" data-page="${page}">${text}</button>`;

/** The page of the citation a click landed on, if any (for one listener on a whole conversation). */
export function citedPage(target: EventTarget | null): number | undefined {
  if (!(target instanceof Element)) return undefined;
  const cite = target.closest("button.cite[data-page]");
  if (!cite) return undefined;
  const page = Number(cite.getAttribute("data-page"));
  return Number.isSafeInteger(page) && page >= 1 ? page : undefined;
}
