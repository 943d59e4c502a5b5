// The microphone button beside a text field: a click (or Ctrl+M in the field) starts and
// stops a dictation that writes at the field's caret, Esc cancels it, and a ring grows with
// the voice's level. Errors show in a small bubble above the button, or below it where above
// would cover the field's text.
//
// Mounting: put it next to the field and hand it a getter for the field element, e.g.
//   let input!: HTMLTextAreaElement;
//   <textarea ref={input} … />
//   <MicButton field={() => input} hint={session.title} />
// The goal field of home uses size 16 and no hint; the composer, the viewer's ask box and the
// review answer pass the session's title, the document's title and the idea's label as hint.
// The field's own input handler sees dictated text as typing (an input event is raised).
import { createEffect, createMemo, createSignal, onCleanup, onMount, Show } from "solid-js";
import { isDictationKey } from "../../shell/keys";
import { openSettings } from "../../shell/nav";
import { Icon } from "../icons/Icon";
import { bubbleSide, type BubbleSide } from "./bubble";
import { fieldWriter, type TextField } from "./fieldWriter";
import { cancelDictation, dictation, dictationError, setDictationError, startDictation, stopDictation } from "./voice";
import "./dictation.css";

export interface MicButtonProps {
  /** The field dictation writes into. */
  field: () => TextField | null | undefined;
  /** Words the speech engine should expect (a title, a topic); at most 200 characters are sent. */
  hint?: string;
  /** Icon size in pixels; 18 unless given. */
  size?: number;
  class?: string;
}

const TITLES = {
  starting: "Abrindo o microfone…",
  listening: "Ouvindo. Clique ou Ctrl+M para parar, Esc cancela",
  finishing: "Transcrevendo…",
  busy: "Ditado em uso em outro campo",
  idle: "Ditar (Ctrl+M)",
} as const;

export function MicButton(props: MicButtonProps) {
  const owner = {};
  const mine = () => dictation()?.owner === owner;
  const phase = () => (mine() ? dictation()!.phase : dictation() ? "busy" : "idle");
  const error = createMemo(() => {
    const e = dictationError();
    return e && e.owner === owner ? e : null;
  });

  function toggle() {
    const d = dictation();
    if (d?.owner === owner) {
      if (d.phase === "listening") void stopDictation();
      return;
    }
    if (d) return;
    const field = props.field();
    if (!field) return;
    void startDictation(owner, fieldWriter(field), props.hint ?? "");
  }

  // Before the screen's own handlers, and only while this button's field has the focus.
  const onKey = (e: KeyboardEvent) => {
    const field = props.field();
    if (!field || document.activeElement !== field) return;
    if (isDictationKey(e)) {
      e.preventDefault();
      e.stopPropagation();
      toggle();
    } else if (e.key === "Escape" && mine()) {
      e.preventDefault();
      e.stopPropagation();
      cancelDictation();
    }
  };
  onMount(() => window.addEventListener("keydown", onKey, true));
  onCleanup(() => {
    window.removeEventListener("keydown", onKey, true);
    if (mine()) cancelDictation();
    if (error()) setDictationError(null);
  });

  // The bubble is measured as it opens, before it is painted, and placed where the learner
  // still sees what they wrote.
  let button!: HTMLButtonElement;
  let bubble: HTMLElement | undefined;
  const [side, setSide] = createSignal<BubbleSide>("above");
  createEffect(() => {
    const field = props.field();
    if (!error() || !bubble || !field) return;
    const size = { width: bubble.offsetWidth, height: bubble.offsetHeight };
    setSide(bubbleSide(button.getBoundingClientRect(), field.getBoundingClientRect(), size, window.innerHeight));
  });

  const ring = () => (phase() === "listening" ? `0 0 0 ${2 + 7 * dictation()!.level}px var(--mic-ring)` : undefined);

  return (
    <span class={props.class ? `mic ${props.class}` : "mic"}>
      <button
        ref={button}
        type="button"
        class="icon-btn mic-btn"
        classList={{ listening: phase() === "listening", working: phase() === "starting" || phase() === "finishing" }}
        title={TITLES[phase()]}
        aria-label={TITLES[phase()]}
        aria-pressed={mine()}
        disabled={phase() === "busy"}
        style={{ "box-shadow": ring() }}
        // The field keeps the focus, so the caret stays where the text goes.
        onMouseDown={(e) => e.preventDefault()}
        onClick={toggle}
      >
        <Icon name={phase() === "listening" ? "stop" : "mic"} size={props.size ?? 18} />
      </button>
      <Show when={error()}>
        {(e) => (
          <span ref={bubble} class="mic-bubble" classList={{ below: side() === "below" }} role="alert">
            <span class="mic-bubble-text">{e().message}</span>
            <Show when={e().needsModel}>
              <button type="button" class="btn small" onClick={() => openSettings("voice")}>
                Baixar
              </button>
            </Show>
            <button
              type="button"
              class="icon-btn mic-bubble-close"
              aria-label="Fechar"
              title="Fechar"
              onClick={() => setDictationError(null)}
            >
              <Icon name="x" size={14} />
            </button>
          </span>
        )}
      </Show>
    </span>
  );
}
