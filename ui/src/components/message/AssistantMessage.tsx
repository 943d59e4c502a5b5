import { createMemo, ErrorBoundary, Index, Match, Show, Switch } from "solid-js";
import type { ChoiceAnswer } from "../../tutor/body";
import { parseTutorBlocks, type ReplySegment } from "../../tutor/protocol";
import { Icon } from "../icons/Icon";
import { learnedChip, learnedTooltip, moreChars, phaseChip, planChip, readChip } from "./labels";
import { MAX_REPLY_CHARS, splitAtMarkdownLimit, textBudget } from "./bounds";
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

/** The reply as it is, when drawing it failed. */
const PlainReply = (props: { text: string }) => (
  <div class="md">
    <p class="md-plain">{props.text}</p>
  </div>
);

/** The part of a reply that is drawn: up to `MAX_REPLY_CHARS`, never between the halves of a character. */
export function drawnPart(text: string): string {
  if (text.length <= MAX_REPLY_CHARS) return text;
  const end = /[\uD800-\uDBFF]/.test(text[MAX_REPLY_CHARS - 1]) ? MAX_REPLY_CHARS - 1 : MAX_REPLY_CHARS;
  return text.slice(0, end);
}

export function AssistantMessage(props: AssistantMessageProps) {
  // A reply that grows only at its end keeps the part drawn once it is past the bound: a frame
  // then reads nothing of the text, however much more comes.
  const drawn = createMemo<string, string | undefined>((was) => {
    const text = props.text;
    if (props.streaming && was !== undefined && was.length >= MAX_REPLY_CHARS - 1 && text.length > was.length)
      return was;
    return drawnPart(text);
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
                <span class="chip learned" title={learnedTooltip(s().nodes)}>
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
