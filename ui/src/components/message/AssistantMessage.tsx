import { createMemo, ErrorBoundary, Index, Match, Show, Switch } from "solid-js";
import type { ChoiceAnswer } from "../../tutor/body";
import { parseTutorBlocks, type ReplySegment } from "../../tutor/protocol";
import { Icon } from "../icons/Icon";
import { learnedChip, learnedTooltip, phaseChip, planChip, readChip } from "./labels";
import { splitAtMarkdownLimit, textBudget } from "./bounds";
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

export function AssistantMessage(props: AssistantMessageProps) {
  const segments = () => shownSegments(props.text, !!props.streaming);
  // Every drawing of the message (its text changed, formulas became typesettable) starts with a
  // whole budget, shared by its texts in order.
  const budget = createMemo(() => {
    mathReady();
    void props.text;
    return textBudget();
  });
  return (
    <div class="msg assistant" classList={{ streaming: !!props.streaming }} data-msg={props.id}>
      <ErrorBoundary fallback={<PlainReply text={props.text} />}>
        <TextBudgetContext.Provider value={budget}>
          <Segments {...props} segments={segments()} />
        </TextBudgetContext.Provider>
      </ErrorBoundary>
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
