// The frame of a screen: its top bar above a scrolling body; and the empty state a screen
// shows while it has nothing to show.
import type { JSX } from "solid-js";
import { Icon, type IconName } from "../components/icons/Icon";
import { TopBar, type Crumb } from "./TopBar";

export function Screen(props: { crumbs: Crumb[]; controls?: JSX.Element; class?: string; children: JSX.Element }) {
  return (
    <div class={props.class ? `screen ${props.class}` : "screen"}>
      <TopBar crumbs={props.crumbs}>{props.controls}</TopBar>
      <div class="screen-body">{props.children}</div>
    </div>
  );
}

export function EmptyState(props: { icon: IconName; title: string; children?: JSX.Element }) {
  return (
    <div class="empty-state">
      <div class="empty-icon">
        <Icon name={props.icon} size={26} />
      </div>
      <h2>{props.title}</h2>
      {props.children}
    </div>
  );
}
