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

/** Elements whose text never holds a citation button: links, code and typeset formulas. */
const SKIP = "a, code, pre, button, .katex, .math-pending";

/** Turns the citations in the text of `html` into buttons; markup and attributes stay as they are. */
export function linkCitations(html: string): string {
  const template = document.createElement("template");
  template.innerHTML = html;
  const walker = document.createTreeWalker(template.content, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const parent = n.parentElement;
    if (parent?.closest(SKIP)) continue;
    texts.push(n as Text);
  }
  let changed = false;
  for (const node of texts) {
    const value = node.data;
    const found = findCitations(value);
    if (found.length === 0) continue;
    changed = true;
    const pieces = document.createDocumentFragment();
    let at = 0;
    for (const c of found) {
      if (c.index > at) pieces.append(value.slice(at, c.index));
      pieces.append(citationButton(c.text, c.page));
      at = c.index + c.text.length;
    }
    if (at < value.length) pieces.append(value.slice(at));
    node.replaceWith(pieces);
  }
  return changed ? template.innerHTML : html;
}

function citationButton(text: string, page: number): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "cite";
  b.dataset.page = String(page);
  b.textContent = text;
  return b;
}

/** The page of the citation a click landed on, if any (for one listener on a whole conversation). */
export function citedPage(target: EventTarget | null): number | undefined {
  if (!(target instanceof Element)) return undefined;
  const cite = target.closest("button.cite[data-page]");
  if (!cite) return undefined;
  const page = Number(cite.getAttribute("data-page"));
  return Number.isSafeInteger(page) && page >= 1 ? page : undefined;
}
