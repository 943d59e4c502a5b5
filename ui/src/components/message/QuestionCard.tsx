import { For, Show } from "solid-js";
import type { ChoiceAnswer } from "../../tutor/body";
import type { TutorQuestion } from "../../tutor/protocol";
import { Icon, type IconName } from "../icons/Icon";
import { MAX_OPTIONS } from "./bounds";
import { moreOptions, optionLetter, optionMark, questionKindLabel } from "./labels";
import { CitationContext, MarkdownView } from "./MarkdownView";

export interface QuestionCardProps {
  question: TutorQuestion;
  /** The card awaits its answer: its option buttons are active. */
  pending: boolean;
  /** The option selected in the composer, or null. */
  selected?: number | null;
  onSelect?: (index: number) => void;
  /** The learner's choice, from the message that answered the card. */
  answered?: ChoiceAnswer;
}

const KIND_ICONS: Record<TutorQuestion["kind"], IconName> = { ink: "pen", choice: "check", open: "book" };

export function QuestionCard(props: QuestionCardProps) {
  const q = () => props.question;
  return (
    <div class={`qcard ${q().kind}`} classList={{ pending: props.pending }}>
      <div class="qcard-kind">
        <Icon name={KIND_ICONS[q().kind]} size={14} />
        <span>{questionKindLabel(q())}</span>
      </div>
      <MarkdownView text={q().prompt} class="qcard-prompt" />
      <Show when={q().kind === "choice" && q().options}>
        {(options) => (
          <div class="qcard-options">
            <For each={options().slice(0, MAX_OPTIONS)}>
              {(option, i) => (
                <button
                  type="button"
                  class={"qcard-option " + (optionMark(q(), i(), props.answered, props.selected) ?? "")}
                  disabled={!props.pending}
                  onClick={() => props.onSelect?.(i())}
                >
                  <span class="qcard-letter">{optionLetter(i())}</span>
                  {/* A citation button cannot sit inside the option's own button. */}
                  <CitationContext.Provider value={false}>
                    <MarkdownView text={option} class="qcard-option-text" />
                  </CitationContext.Provider>
                </button>
              )}
            </For>
            <Show when={options().length > MAX_OPTIONS}>
              <p class="qcard-more">{moreOptions(options().length - MAX_OPTIONS)}</p>
            </Show>
          </div>
        )}
      </Show>
    </div>
  );
}
