// How the quick search reads what was typed and marks it in what it shows: text folded to
// lower case without diacritics, split into words, and pieces of text marked where a word
// occurs. Marked pieces are plain text for the view to set; nothing here is HTML.

/** A piece of text shown marked or plain. */
export interface Segment {
  text: string;
  mark: boolean;
}

/** Decomposed, diacritics removed, lower case. */
export const fold = (text: string): string => text.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();

/**
 * The words of a query: folded and split at every run of characters that are neither letters
 * nor digits, each once.
 */
export const queryWords = (query: string): string[] => [
  ...new Set(
    fold(query)
      .split(/[^\p{L}\p{N}]+/u)
      .filter(Boolean),
  ),
];

/**
 * Characters of a title, goal, label or statement that a row of the list shows: one line,
 * cut off by the row's width long before. A text may be a megabyte.
 */
export const SHOWN_CHARS = 200;

/**
 * The part of `text` a row shows, with every occurrence of every word marked in it, and "…"
 * for the rest. Positions in the folded text stand for positions in the shown text only when
 * both have one length; otherwise nothing is marked.
 */
export function markWords(text: string, words: readonly string[]): Segment[] {
  let end = Math.min(text.length, SHOWN_CHARS);
  if (end < text.length && /[\uD800-\uDBFF]/.test(text[end - 1])) end--; // never between the halves of a character
  const shown = text.slice(0, end);
  const rest: Segment[] = end < text.length ? [{ text: "…", mark: false }] : [];
  const folded = fold(shown);
  if (!words.length || folded.length !== shown.length) return shown ? [{ text: shown, mark: false }, ...rest] : [];
  const marked = new Uint8Array(shown.length);
  for (const w of new Set(words)) {
    for (let at = folded.indexOf(w); at !== -1; at = folded.indexOf(w, at + w.length))
      marked.fill(1, at, at + w.length);
  }
  const out: Segment[] = [];
  let from = 0;
  for (let i = 1; i <= shown.length; i++) {
    if (i === shown.length || marked[i] !== marked[from]) {
      out.push({ text: shown.slice(from, i), mark: marked[from] === 1 });
      from = i;
    }
  }
  return out.concat(rest);
}

const MARK_START = "\u0002";
const MARK_END = "\u0003";

/** A native search snippet: its matches between U+0002 and U+0003 marked, the two characters dropped. */
export function snippetSegments(snippet: string): Segment[] {
  const out: Segment[] = [];
  let mark = false;
  let text = "";
  const flush = () => {
    if (text) out.push({ text, mark });
    text = "";
  };
  for (const ch of snippet) {
    if (ch === MARK_START || ch === MARK_END) {
      flush();
      mark = ch === MARK_START;
    } else {
      text += ch;
    }
  }
  flush();
  return out;
}

/**
 * A snippet of a message's Markdown as plain text: emphasis, code and strike markers, heading,
 * quote and list markers, fences and link targets dropped, lines joined. The match marks
 * (U+0002, U+0003) stay where they are. A snippet is a window into the text, so markers may
 * come unpaired: each is judged on its own. A lone "*" or "_" goes only where it opens or
 * closes a word, so "2*3" and "taxa_juros" keep theirs.
 */
// The search marks its matches with STX and ETX (\u0002, \u0003); they count as punctuation here.
/* eslint-disable no-control-regex */
export function plainSnippet(snippet: string): string {
  return snippet
    .replace(/```[\w-]*/g, " ")
    .replace(/!?\[([^\]\n]*)\]\([^)\n]*\)/g, "$1")
    .replace(/(^|\n)[ \t]{0,3}(?:#{1,6}|>+|[-*+])[ \t]+/g, "$1")
    .replace(/\*\*|__|~~|`/g, "")
    .replace(/(^|[\s(\p{P}\u0002\u0003])[*_](?=[^\s*_])/gu, "$1")
    .replace(/([^\s*_])[*_](?=$|[\s)\p{P}\u0002\u0003])/gu, "$1")
    .replace(/\s+/g, " ")
    .trim();
}
/* eslint-enable no-control-regex */
