// Where the learner answers: the thinking box, the confidence slider while a question waits,
// the answer box, the board attachment and the send (or stop) button.
import { createEffect, Show } from "solid-js";
import { setThinkingOpen, thinkingOpen } from "../../api/prefs";
import { MicButton } from "../../components/dictation/MicButton";
import { Icon } from "../../components/icons/Icon";
import type { TutorQuestion } from "../../tutor/protocol";
import { answerPlaceholder, canSend } from "./derive";

export interface ComposerState {
  text: string;
  thinking: string;
  confidence: number;
  selected: number | null;
  attached: boolean;
  strokes: number;
}

export interface ComposerProps {
  state: ComposerState;
  set: (patch: Partial<ComposerState>) => void;
  pending: TutorQuestion | undefined;
  busy: boolean;
  onSend: () => void;
  onStop: () => void;
  ref?: (answerBox: HTMLTextAreaElement) => void;
  /** What dictation should expect to hear: the session's title. */
  hint?: string;
}

/** The boxes grow with their text up to this height, then scroll. */
const MAX_BOX_HEIGHT = 180;

export function Composer(props: ComposerProps) {
  const sendable = () => canSend({ ...props.state, busy: props.busy });
  // Enter sends, Shift+Enter breaks the line; an input method's Enter only ends its composition.
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    if (sendable()) props.onSend();
  };
  const grow = (el: HTMLTextAreaElement) => {
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, MAX_BOX_HEIGHT)}px`;
    el.classList.toggle("tall", el.scrollHeight > MAX_BOX_HEIGHT);
  };
  let answerBox: HTMLTextAreaElement | undefined;
  let thinkingBox: HTMLTextAreaElement | undefined;
  // A sent answer empties the boxes: they shrink back to one line.
  createEffect(() => {
    for (const [box, text] of [
      [answerBox, props.state.text],
      [thinkingBox, props.state.thinking],
    ] as const) {
      if (box && text === "") {
        box.style.height = "";
        box.classList.remove("tall");
      }
    }
  });

  return (
    <div class="composer">
      <Show when={thinkingOpen()}>
        <textarea
          ref={thinkingBox}
          class="composer-thinking"
          rows={1}
          placeholder="Pensando alto: como você está raciocinando, o que te deixa em dúvida…"
          value={props.state.thinking}
          onInput={(e) => {
            props.set({ thinking: e.currentTarget.value });
            grow(e.currentTarget);
          }}
          onKeyDown={onKey}
        />
      </Show>
      <Show when={props.pending}>
        <label class="composer-confidence">
          <span>Confiança</span>
          <input
            type="range"
            min="0"
            max="100"
            step="5"
            value={props.state.confidence}
            onInput={(e) => props.set({ confidence: Number(e.currentTarget.value) })}
          />
          <output>{props.state.confidence}%</output>
        </label>
      </Show>
      <div class="composer-row">
        <textarea
          ref={(el) => {
            answerBox = el;
            props.ref?.(el);
          }}
          class="composer-answer"
          rows={1}
          placeholder={answerPlaceholder(props.pending)}
          value={props.state.text}
          onInput={(e) => {
            props.set({ text: e.currentTarget.value });
            grow(e.currentTarget);
          }}
          onKeyDown={onKey}
        />
        <div class="composer-tools">
          <button
            class="icon-btn"
            classList={{ on: thinkingOpen() }}
            title="Campo de pensamento"
            aria-label="Campo de pensamento"
            aria-pressed={thinkingOpen()}
            onClick={() => setThinkingOpen(!thinkingOpen())}
          >
            <Icon name="sparkle" />
          </button>
          <button
            class="icon-btn"
            classList={{ on: props.state.attached && props.state.strokes > 0 }}
            title={props.state.strokes > 0 ? "Anexar o quadro à resposta" : "Desenhe no quadro para anexar"}
            aria-label="Anexar o quadro"
            aria-pressed={props.state.attached}
            disabled={props.state.strokes === 0}
            onClick={() => props.set({ attached: !props.state.attached })}
          >
            <Icon name="attach" />
          </button>
          <MicButton field={() => answerBox} hint={props.hint} />
          <Show
            when={props.busy}
            fallback={
              <button
                class="send-btn"
                title="Enviar (Enter; Shift+Enter quebra a linha)"
                aria-label="Enviar"
                disabled={!sendable()}
                onClick={() => props.onSend()}
              >
                <Icon name="send" />
              </button>
            }
          >
            <button class="send-btn stop" title="Parar" aria-label="Parar" onClick={() => props.onStop()}>
              <Icon name="stop" />
            </button>
          </Show>
        </div>
      </div>
    </div>
  );
}
