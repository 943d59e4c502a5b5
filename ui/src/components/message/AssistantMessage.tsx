import { Index, Match, Show, Switch } from "solid-js";
import type { ChoiceAnswer } from "../../tutor/body";
import { parseTutorBlocks, type ReplySegment } from "../../tutor/protocol";
import { Icon } from "../icons/Icon";
import { learnedChip, learnedTooltip, phaseChip, planChip, readChip } from "./labels";
import { MarkdownView } from "./MarkdownView";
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

function segmentOf<T extends ReplySegment["type"]>(s: ReplySegment, type: T) {
  return s.type === type ? (s as Extract<ReplySegment, { type: T }>) : undefined;
}

export function AssistantMessage(props: AssistantMessageProps) {
  const segments = () => parseTutorBlocks(props.text, !!props.streaming);
  return (
    <div class="msg assistant" classList={{ streaming: !!props.streaming }} data-msg={props.id}>
      {/* By position, so while a reply streams only the segment whose text changed renders again. */}
      <Index each={segments()}>
        {(segment) => (
          <Switch>
            <Match when={segmentOf(segment(), "md")}>{(s) => <MarkdownView text={s().text} streaming={props.streaming} />}</Match>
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
            <Match when={segmentOf(segment(), "phase")}>{(s) => <span class="chip">{phaseChip(s().phase)}</span>}</Match>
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
