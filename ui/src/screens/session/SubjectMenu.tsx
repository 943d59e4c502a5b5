// The session's subject: a pill that opens a menu to type, pick, create or remove it.
import { createSignal, For, Show } from "solid-js";
import { sessions } from "../../api/store";
import { Icon } from "../../components/icons/Icon";
import { createPopover } from "../../components/popover/popover";
import { subjectChoices } from "./derive";
import { focusLater, pageFocusSoon } from "../../lib/focus";

export function SubjectMenu(props: { subject: string | null; onPick: (subject: string | null) => void }) {
  let root!: HTMLDivElement;
  let field: HTMLInputElement | undefined;
  const menu = createPopover(() => root);
  const [typed, setTyped] = createSignal("");
  const choices = () => subjectChoices(sessions(), props.subject, typed());

  const pick = (subject: string | null) => {
    menu.close();
    setTyped("");
    props.onPick(subject);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || e.isComposing) return;
    e.preventDefault();
    const c = choices();
    if (c.create !== null) pick(c.create);
    else if (c.subjects.length > 0) pick(c.subjects[0]);
  };
  const toggle = () => {
    menu.toggle();
    if (menu.open()) focusLater(() => field, pageFocusSoon);
  };

  return (
    <div ref={root} class="subject-menu">
      <button
        class="pill"
        classList={{ empty: !props.subject }}
        title="Matéria desta sessão"
        aria-haspopup="menu"
        aria-expanded={menu.open()}
        onClick={toggle}
      >
        <Icon name="folder" size={15} />
        <span>{props.subject ?? "Sem matéria"}</span>
      </button>
      <Show when={menu.open()}>
        <div class="popover subject-popover" role="menu">
          <input
            ref={field}
            class="subject-field"
            placeholder="Matéria, ex.: Cálculo I"
            value={typed()}
            onInput={(e) => setTyped(e.currentTarget.value)}
            onKeyDown={onKey}
          />
          <Show when={choices().create}>
            {(text) => (
              <button role="menuitem" class="popover-item" onClick={() => pick(text())}>
                <Icon name="plus" />
                <span>Criar {text()}</span>
              </button>
            )}
          </Show>
          <For each={choices().subjects}>
            {(subject) => (
              <button role="menuitem" class="popover-item" onClick={() => pick(subject)}>
                <Icon name="folder" />
                <span>{subject}</span>
              </button>
            )}
          </For>
          <Show when={props.subject}>
            <button role="menuitem" class="popover-item remove" onClick={() => pick(null)}>
              <Icon name="x" />
              <span>Tirar da matéria</span>
            </button>
          </Show>
        </div>
      </Show>
    </div>
  );
}
