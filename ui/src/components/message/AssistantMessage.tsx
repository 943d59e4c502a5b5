import { createMemo, ErrorBoundary, Index, Match, Show, Switch } from "solid-js";
import type { ChoiceAnswer } from "../../tutor/body";
import { cutPoint, parseTutorBlocks, replyBlocks, replyProse, type ReplySegment } from "../../tutor/protocol";
import { Icon } from "../icons/Icon";
import { learnedChip, learnedTooltip, moreChars, phaseChip, planChip, readChip } from "./labels";
import { MAX_DRAWN_BLOCK_CHARS, MAX_REPLY_CHARS, splitAtMarkdownLimit, textBudget } from "./bounds";
import { MarkdownView, TextBudgetContext } from "./MarkdownView";
import { mathReady } from "./typesetter";
import { QuestionCard } from "./QuestionCard";

export interface AssistantMessageProps {
  id: string;
  text: string;
  /** The reply's question awaits its answer. */
  pending: boolean;
  selected?: number | null;
  onSelect?: (index: number) => void;
  answered?: ChoiceAnswer;
  /** The reply is still arriving: an unfinished block stays hidden. */
  streaming?: boolean;
}

/** A segment as drawn: Markdown past what a message may draw as such is plain text. */
type Shown = ReplySegment | { type: "plain"; text: string };

function segmentOf<T extends Shown["type"]>(s: Shown, type: T) {
  return s.type === type ? (s as Extract<Shown, { type: T }>) : undefined;
}

/** The segments of a reply as drawn: its Markdown up to the size drawn as such, the rest plain. */
export function shownSegments(text: string, streaming: boolean): Shown[] {
  const segments = parseTutorBlocks(text, streaming);
  const split = splitAtMarkdownLimit(segments.flatMap((s) => (s.type === "md" ? [s.text] : [])));
  let md = 0;
  return segments.flatMap((s): Shown[] => {
    if (s.type !== "md") return [s];
    const [markdown, plain] = split[md++];
    const out: Shown[] = [];
    if (markdown !== "") out.push({ type: "md", text: markdown });
    if (plain !== "") out.push({ type: "plain", text: plain });
    return out;
  });
}

/** The reply's text outside its blocks, when drawing it failed. */
const PlainReply = (props: { text: string }) => (
  <div class="md">
    <p class="md-plain">{plainReplyText(props.text)}</p>
  </div>
);

/**
 * The part of a reply that is drawn. Its text outside blocks counts up to `MAX_REPLY_CHARS`;
 * the blocks of a finished reply count apart, up to `MAX_DRAWN_BLOCK_CHARS`, and each is drawn
 * whole (as its chip or card) or not at all: a block's body is never shown as text, and a large
 * block does not take the place of the text around it. While a reply streams, the bound falls
 * anywhere, and a block it cuts is an unfinished one, hidden as such.
 */
export function drawnPart(text: string, streaming = false): string {
  if (text.length <= MAX_REPLY_CHARS) return text;
  if (streaming) return text.slice(0, cutPoint(text, MAX_REPLY_CHARS));
  let prose = 0;
  let bodies = 0;
  let at = 0;
  for (const block of replyBlocks(text)) {
    if (prose + (block.index - at) >= MAX_REPLY_CHARS) break;
    prose += block.index - at;
    bodies += block.end - block.index;
    if (bodies > MAX_DRAWN_BLOCK_CHARS) return text.slice(0, block.index);
    at = block.end;
  }
  return text.slice(0, cutPoint(text, Math.min(text.length, at + MAX_REPLY_CHARS - prose)));
}

/** A reply as plain text, for where it cannot be drawn: the part drawn of it, without its blocks. */
export const plainReplyText = (text: string) => replyProse(drawnPart(text));

export function AssistantMessage(props: AssistantMessageProps) {
  // A reply that grows only at its end keeps the part drawn once it is past the bound: a frame
  // then reads nothing of the text, however much more comes.
  const drawn = createMemo<string, string | undefined>((was) => {
    const text = props.text;
    if (props.streaming && was !== undefined && was.length >= MAX_REPLY_CHARS - 1 && text.length > was.length)
      return was;
    return drawnPart(text, !!props.streaming);
  }, undefined);
  const more = () => props.text.length - drawn().length;
  const segments = createMemo(() => shownSegments(drawn(), !!props.streaming));
  // Every drawing of the message (its text changed, formulas became typesettable) starts with a
  // whole budget, shared by its texts in order.
  const budget = createMemo(() => {
    mathReady();
    void drawn();
    return textBudget();
  });
  return (
    <div class="msg assistant" classList={{ streaming: !!props.streaming }} data-msg={props.id}>
      <ErrorBoundary fallback={<PlainReply text={drawn()} />}>
        <TextBudgetContext.Provider value={budget}>
          <Segments {...props} segments={segments()} />
        </TextBudgetContext.Provider>
      </ErrorBoundary>
      <Show when={more() > 0}>
        <p class="msg-more">{moreChars(more())}</p>
      </Show>
      <Show when={props.streaming && props.text === ""}>
        <span class="typing" aria-label="Escrevendo">
          <i />
          <i />
          <i />
        </span>
      </Show>
    </div>
  );
}

function Segments(props: AssistantMessageProps & { segments: Shown[] }) {
  return (
    <>
      {/* By position, so while a reply streams only the segment whose text changed renders again. */}
      <Index each={props.segments}>
        {(segment) => (
          <Switch>
            <Match when={segmentOf(segment(), "md")}>
              {(s) => <MarkdownView text={s().text} streaming={props.streaming} />}
            </Match>
            <Match when={segmentOf(segment(), "plain")}>
              {(s) => <MarkdownView text={s().text} plain streaming={props.streaming} />}
            </Match>
            <Match when={segmentOf(segment(), "question")}>
              {(s) => (
                <QuestionCard
                  question={s().question}
                  pending={props.pending}
                  selected={props.selected}
                  onSelect={props.onSelect}
                  answered={props.answered}
                />
              )}
            </Match>
            <Match when={segmentOf(segment(), "plan")}>
              <span class="chip">
                <Icon name="map" size={14} />
                {planChip}
              </span>
            </Match>
            <Match when={segmentOf(segment(), "learned")}>
              {(s) => (
                <span class="chip learned" title={learnedTooltip(s().nodes, s().omitted)}>
                  <Icon name="graph" size={14} />
                  {learnedChip(s().nodes)}
                </span>
              )}
            </Match>
            <Match when={segmentOf(segment(), "phase")}>
              {(s) => <span class="chip">{phaseChip(s().phase)}</span>}
            </Match>
            <Match when={segmentOf(segment(), "read")}>
              {(s) => (
                <span class="chip">
                  <Icon name="book" size={14} />
                  {readChip(s().pages)}
                </span>
              )}
            </Match>
          </Switch>
        )}
      </Index>
    </>
  );
}
