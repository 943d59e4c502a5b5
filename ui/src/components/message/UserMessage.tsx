import { Show, createSignal } from "solid-js";
import type { UserBody } from "../../tutor/body";
import { choiceLine } from "./labels";

export interface UserMessageProps {
  id: string;
  body: UserBody;
}

// Learner text and thinking are shown as text, never as Markdown or HTML.
export function UserMessage(props: UserMessageProps) {
  const [enlarged, setEnlarged] = createSignal(false);
  const [thinkingOpen, setThinkingOpen] = createSignal(false);
  const ink = () => {
    const v = props.body.ink;
    return typeof v === "string" && v.startsWith("data:image/") ? v : undefined;
  };
  const hasThinking = () => (props.body.thinking ?? "").trim() !== "";
  const confidence = () => {
    const c = props.body.confidence;
    return typeof c === "number" && Number.isFinite(c) ? Math.min(100, Math.max(0, c)) : undefined;
  };
  return (
    <div class="msg user" data-msg={props.id}>
      <Show when={props.body.choice}>
        {(choice) => {
          const line = () => choiceLine(choice());
          return <div class={"msg-choice " + (line().mark ?? "")}>{line().text}</div>;
        }}
      </Show>
      <Show when={props.body.page}>
        {(page) => (
          <div class="msg-page">
            Sobre a{" "}
            <button type="button" class="cite" title="Abrir a página" data-page={page()}>
              p. {page()}
            </button>
          </div>
        )}
      </Show>
      <Show when={(props.body.text ?? "").trim() !== ""}>
        <p class="msg-text">{props.body.text}</p>
      </Show>
      <Show when={ink()}>
        {(src) => (
          <button
            type="button"
            class="msg-ink"
            classList={{ enlarged: enlarged() }}
            aria-expanded={enlarged()}
            onClick={() => setEnlarged((v) => !v)}
          >
            <img src={src()} alt="Resolução à mão" />
          </button>
        )}
      </Show>
      <Show when={confidence() !== undefined || hasThinking()}>
        <div class="msg-meta">
          <Show when={confidence() !== undefined}>
            <span class="msg-confidence">
              confiança {confidence()}%
              <span class="msg-confidence-bar">
                <span style={{ width: `${confidence()}%` }} />
              </span>
            </span>
          </Show>
          <Show when={hasThinking()}>
            <button type="button" class="msg-thinking-toggle" onClick={() => setThinkingOpen((v) => !v)}>
              {thinkingOpen() ? "ocultar pensamento" : "ver pensamento"}
            </button>
          </Show>
        </div>
        <Show when={thinkingOpen() && hasThinking()}>
          <p class="msg-thinking">{props.body.thinking}</p>
        </Show>
      </Show>
    </div>
  );
}
