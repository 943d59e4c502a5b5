// The settings' building blocks: a card with its title and lead, and a row of a label with
// its hint beside the control that sets it.
import { Show, type JSX } from "solid-js";
import "./card.css";

export function Card(props: { title: string; lead?: JSX.Element; children: JSX.Element; class?: string }) {
  return (
    <section class={props.class ? `card ${props.class}` : "card"}>
      <header class="card-head">
        <h2>{props.title}</h2>
        <Show when={props.lead}>
          <p class="hint">{props.lead}</p>
        </Show>
      </header>
      {props.children}
    </section>
  );
}

export function Row(props: {
  label: string;
  hint?: JSX.Element;
  children?: JSX.Element;
  for?: string;
  class?: string;
}) {
  return (
    <div class={props.class ? `row ${props.class}` : "row"}>
      <div class="row-text">
        <Show when={props.for} fallback={<span class="row-label">{props.label}</span>}>
          <label class="row-label" for={props.for}>
            {props.label}
          </label>
        </Show>
        <Show when={props.hint}>
          <div class="hint">{props.hint}</div>
        </Show>
      </div>
      <Show when={props.children}>
        <div class="row-control">{props.children}</div>
      </Show>
    </div>
  );
}
