// The settings' controls: segmented switches, on-off switches, a drop-down list and a list of
// choices with their descriptions, all reachable by keyboard.
import { createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js";
import { Icon } from "../../components/icons/Icon";
import { focusLater } from "../../lib/focus";

export interface Choice<T> {
  value: T;
  label: string;
  hint?: string;
}

/** Arrow keys move the choice within a radio group, as the platform's own groups do. */
function arrowKeys<T>(choices: readonly Choice<T>[], value: T, onChange: (v: T) => void) {
  return (e: KeyboardEvent) => {
    const step =
      e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const i = choices.findIndex((c) => c.value === value);
    const next = choices[(i + step + choices.length) % choices.length];
    onChange(next.value);
    const group = e.currentTarget as HTMLElement;
    focusLater(() => group.querySelector<HTMLElement>('[aria-checked="true"]'));
  };
}

export function Segmented<T>(props: {
  label: string;
  choices: readonly Choice<T>[];
  value: T;
  onChange: (v: T) => void;
}) {
  return (
    <div
      class="segmented"
      role="radiogroup"
      aria-label={props.label}
      onKeyDown={(e) => arrowKeys(props.choices, props.value, props.onChange)(e)}
    >
      <For each={props.choices}>
        {(c) => (
          <button
            type="button"
            role="radio"
            aria-checked={c.value === props.value}
            tabIndex={c.value === props.value ? 0 : -1}
            onClick={() => props.onChange(c.value)}
          >
            {c.label}
          </button>
        )}
      </For>
    </div>
  );
}

export function Toggle(props: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <button
      type="button"
      class="toggle"
      role="switch"
      aria-label={props.label}
      aria-checked={props.checked}
      onClick={() => props.onChange(!props.checked)}
    >
      <span class="toggle-knob" />
    </button>
  );
}

/** A drop-down list: closes on a choice, on a press outside and on Escape. */
export function Dropdown<T>(props: {
  id: string;
  label: string;
  choices: readonly Choice<T>[];
  value: T;
  onChange: (v: T) => void;
}) {
  const [open, setOpen] = createSignal(false);
  let box!: HTMLDivElement;
  let trigger!: HTMLButtonElement;
  const chosen = () => props.choices.find((c) => c.value === props.value) ?? props.choices[0];
  const close = (refocus = false) => {
    setOpen(false);
    if (refocus) trigger.focus();
  };
  const onPointer = (e: PointerEvent) => {
    if (open() && !box.contains(e.target as Node)) close();
  };
  onMount(() => document.addEventListener("pointerdown", onPointer, true));
  onCleanup(() => document.removeEventListener("pointerdown", onPointer, true));
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && open()) {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    } else if ((e.key === "ArrowDown" || e.key === "ArrowUp") && open()) {
      e.preventDefault();
      const items = [...box.querySelectorAll<HTMLElement>('[role="option"]')];
      const at = items.indexOf(document.activeElement as HTMLElement);
      items[(at + (e.key === "ArrowDown" ? 1 : -1) + items.length) % items.length]?.focus();
    }
  };
  return (
    <div class="dropdown" ref={box} onKeyDown={onKey}>
      <button
        ref={trigger}
        id={props.id}
        type="button"
        class="dropdown-trigger"
        aria-haspopup="listbox"
        aria-expanded={open()}
        aria-label={`${props.label}: ${chosen()?.label ?? ""}`}
        onClick={() => {
          setOpen(!open());
          if (open()) focusLater(() => box.querySelector<HTMLElement>('[aria-selected="true"]'));
        }}
      >
        <span>{chosen()?.label}</span>
        <Icon name="chevronDown" size={14} />
      </button>
      <Show when={open()}>
        <div class="dropdown-list" role="listbox" aria-label={props.label}>
          <For each={props.choices}>
            {(c) => (
              <button
                type="button"
                role="option"
                class="dropdown-item"
                aria-selected={c.value === props.value}
                onClick={() => {
                  props.onChange(c.value);
                  close(true);
                }}
              >
                <span class="dropdown-text">
                  <span>{c.label}</span>
                  <Show when={c.hint}>
                    <span class="hint">{c.hint}</span>
                  </Show>
                </span>
                <Show when={c.value === props.value}>
                  <Icon name="check" size={15} />
                </Show>
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}

/** A list of choices, each with its description and something of its own on the right. */
export function ChoiceList<T>(props: {
  label: string;
  choices: readonly Choice<T>[];
  value: T;
  onChange: (v: T) => void;
  /** Extra text beside the label (a size, a badge). */
  aside?: (c: Choice<T>) => JSX.Element;
  /** What sits at the right end of each entry. */
  end?: (c: Choice<T>) => JSX.Element;
}) {
  return (
    <div
      class="choice-list"
      role="radiogroup"
      aria-label={props.label}
      onKeyDown={(e) => {
        if ((e.target as HTMLElement).getAttribute("role") === "radio")
          arrowKeys(props.choices, props.value, props.onChange)(e);
      }}
    >
      <For each={props.choices}>
        {(c) => (
          <div class="choice" classList={{ chosen: c.value === props.value }}>
            <button
              type="button"
              role="radio"
              class="choice-main"
              aria-checked={c.value === props.value}
              tabIndex={c.value === props.value ? 0 : -1}
              onClick={() => props.onChange(c.value)}
            >
              <span class="choice-dot" />
              <span class="choice-text">
                <span class="choice-label">
                  {c.label}
                  {props.aside?.(c)}
                </span>
                <Show when={c.hint}>
                  <span class="hint">{c.hint}</span>
                </Show>
              </span>
            </button>
            <Show when={props.end}>
              <div class="choice-end">{props.end!(c)}</div>
            </Show>
          </div>
        )}
      </For>
    </div>
  );
}
