import { createMemo, ErrorBoundary, Index, Match, Show, Switch } from "solid-js";
import type { ChoiceAnswer } from "../../tutor/body";
import { replyProse } from "../../tutor/protocol";
import { Icon } from "../icons/Icon";
import { learnedChip, learnedTooltip, moreChars, phaseChip, planChip, readChip } from "./labels";
import { textBudget } from "./bounds";
import { drawnReply, type DrawnReply, type Shown } from "./drawn";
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

function segmentOf<T extends Shown["type"]>(s: Shown, type: T) {
  return s.type === type ? (s as Extract<Shown, { type: T }>) : undefined;
}

/** The reply's text outside its blocks, when drawing it failed. */
const PlainReply = (props: { text: string }) => (
  <div class="md">
    <p class="md-plain">{plainReplyText(props.text)}</p>
  </div>
);

/** A reply as plain text, for where it cannot be drawn: the part drawn of it, without its blocks. */
export const plainReplyText = (text: string) => replyProse(drawnReply(text).text);

/** What is drawn of a reply, and the length of the text it was drawn from. */
type Drawing = DrawnReply & { of: number };

export function AssistantMessage(props: AssistantMessageProps) {
  // A reply that grows only at its end keeps the part drawn once its budget ran out: a frame
  // then reads nothing of the text, however much more comes. Until then, its closed blocks are
  // not read again.
  const drawn = createMemo<Drawing, Drawing | undefined>((was) => {
    const text = props.text;
    if (!props.streaming) return { ...drawnReply(text), of: text.length };
    if (was !== undefined && was.text.length < was.of && text.length > was.of) return was;
    return { ...drawnReply(text, true, was), of: text.length };
  }, undefined);
  const more = () => props.text.length - drawn().text.length;
  // Every drawing of the message (its text changed, formulas became typesettable) starts with a
  // whole budget, shared by its texts in order. While a reply streams, only its end changes: the
  // cards drawn keep what they took, and a new one takes from what is left.
  const budget = createMemo(() => {
    mathReady();
    if (!props.streaming) void drawn();
    return textBudget();
  });
  return (
    <div class="msg assistant" classList={{ streaming: !!props.streaming }} data-msg={props.id}>
      <ErrorBoundary fallback={<PlainReply text={drawn().text} />}>
        <TextBudgetContext.Provider value={budget}>
          <Segments {...props} segments={drawn().segments} />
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
