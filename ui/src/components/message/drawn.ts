// What of a tutor reply its message draws. The reply's text outside blocks and the cards and
// chips of its blocks share one budget, spent in reply order: where it runs out, the rest of
// the reply is only counted, as the text past it always was. Pure: no DOM.
import { cutPoint, decodeTutorBlock, parseTutorBlocksWith, replyBlocks, type ReplySegment } from "../../tutor/protocol";
import { MAX_DRAWN_BLOCK_CHARS, MAX_OPTIONS, MAX_REPLY_CHARS, splitAtMarkdownLimit } from "./bounds";

/**
 * What one piece a message draws on its own weighs beyond its text, in characters: a question
 * card, each of its options, a chip, and the Markdown a block parts from the text around it,
 * drawn apart. Each is a view of its own, whose drawing costs the window about as much as two
 * thousand characters of text: a thousand small question cards held it for seconds.
 */
export const PIECE_CHARS = 2048;

/** A segment as drawn: Markdown past what a message may draw as such is plain text. */
export type Shown = ReplySegment | { type: "plain"; text: string };

export interface DrawnReply {
  /** The part of the reply drawn: the whole reply, or its text up to where the budget ran out. */
  text: string;
  /** That part's segments as drawn. */
  segments: Shown[];
  /** Its blocks as read, by where they start. */
  blocks: Map<number, ReadBlock>;
}

interface ReadBlock {
  kind: string;
  body: string;
  segment: ReplySegment | undefined;
}

/**
 * What a message draws of a reply: its text outside blocks by its characters, and each block
 * by what its card or chip draws (a question card its prompt and the options it draws, each a
 * piece; a chip a piece), together up to `MAX_REPLY_CHARS`, in reply order. A block is drawn
 * whole or not at all, and the drawing ends before the first that the budget cannot pay for.
 * Block bodies are read up to `MAX_DRAWN_BLOCK_CHARS` together: the drawing ends before a body
 * past it. A learned block whose ideas all fell past what a reply may teach adds nothing, and
 * draws no chip. While a reply streams, its text after the last closed block counts whole,
 * though an unfinished block in it is hidden.
 *
 * The blocks of `before`, an earlier drawing of the reply, are not read again where they stand
 * as they did: while a reply streams, the segments of its closed blocks stay as they were.
 */
export function drawnReply(text: string, streaming = false, before?: DrawnReply): DrawnReply {
  let left = MAX_REPLY_CHARS;
  let read = 0;
  let at = 0;
  let end: number | undefined;
  const blocks = new Map<number, ReadBlock>();
  for (const block of replyBlocks(text)) {
    if (block.index - at > left) {
      end = cutPoint(text, at + left);
      break;
    }
    left -= block.index - at;
    read += block.body.length;
    if (read > MAX_DRAWN_BLOCK_CHARS) {
      end = block.index;
      break;
    }
    const known = before?.blocks.get(block.index);
    const same = known?.kind === block.kind && known.body === block.body;
    const segment = same ? known.segment : decodeTutorBlock(block.kind, block.body);
    const weight = blockWeight(segment);
    if (weight > left) {
      end = block.index;
      break;
    }
    left -= weight;
    blocks.set(block.index, { kind: block.kind, body: block.body, segment });
    at = block.end;
  }
  if (end === undefined) end = text.length - at > left ? cutPoint(text, at + left) : text.length;
  const drawn = text.slice(0, end);
  const segments = parseTutorBlocksWith(drawn, streaming, (m) => blocks.get(m.index)?.segment);
  return { text: drawn, segments: shownSegments(segments), blocks };
}

/** What a block's card or chip draws, in characters: a piece at least, drawn or not. */
export function blockWeight(segment: ReplySegment | undefined): number {
  if (segment?.type !== "question") return PIECE_CHARS;
  const q = segment.question;
  const options = q.kind === "choice" ? (q.options ?? []).slice(0, MAX_OPTIONS) : [];
  return options.reduce((n, o) => n + PIECE_CHARS + o.length, PIECE_CHARS + q.prompt.length);
}

/**
 * Segments as drawn: the Markdown up to the size drawn as such, the rest as plain text; no
 * chip for a learned block whose ideas all fell past the reply's bound.
 */
export function shownSegments(segments: readonly ReplySegment[]): Shown[] {
  const split = splitAtMarkdownLimit(segments.flatMap((s) => (s.type === "md" ? [s.text] : [])));
  let md = 0;
  return segments.flatMap((s): Shown[] => {
    if (s.type === "learned" && s.nodes.length === 0 && (s.omitted?.ideas ?? 0) > 0) return [];
    if (s.type !== "md") return [s];
    const [markdown, plain] = split[md++];
    const out: Shown[] = [];
    if (markdown !== "") out.push({ type: "md", text: markdown });
    if (plain !== "") out.push({ type: "plain", text: plain });
    return out;
  });
}
