// The bar at the head of every screen, which is also the window's title bar: history
// buttons, crumbs, the screen's controls, the quick search and the window buttons. The bar
// and its empty middle drag the window.
import { For, Show, type JSX } from "solid-js";
import { canGoBack, canGoForward, goBack, goForward } from "../api/store";
import { Icon } from "../components/icons/Icon";
import { closeWindow, minimizeWindow, toggleMaximizeWindow } from "../window";
import { goHome } from "./nav";
import { QuickSearchSlot, UpdateBadgeSlot } from "./slots";

export interface Crumb {
  label: string;
  action?: () => void;
}

export const homeCrumb: Crumb = { label: "Início", action: goHome };

/** Minimise, maximise and close: three small circles that take colour while the bar is hovered. */
export function WindowButtons() {
  const run = (op: () => Promise<unknown>) => () => void op().catch(() => {});
  return (
    <div class="win-buttons">
      <button class="win-btn min" aria-label="Minimizar" title="Minimizar" onClick={run(minimizeWindow)} />
      <button class="win-btn max" aria-label="Maximizar" title="Maximizar" onClick={run(toggleMaximizeWindow)} />
      <button class="win-btn close" aria-label="Fechar" title="Fechar" onClick={run(closeWindow)} />
    </div>
  );
}

export function TopBar(props: { crumbs: Crumb[]; children?: JSX.Element }) {
  return (
    <header class="topbar" data-drag-region>
      <div class="topbar-history">
        <button class="icon-btn" title="Voltar" aria-label="Voltar" disabled={!canGoBack()} onClick={goBack}>
          <Icon name="chevronLeft" />
        </button>
        <button class="icon-btn" title="Avançar" aria-label="Avançar" disabled={!canGoForward()} onClick={goForward}>
          <Icon name="chevronRight" />
        </button>
      </div>
      <nav class="crumbs" aria-label="Caminho">
        <For each={props.crumbs}>
          {(c, i) => {
            const last = () => i() === props.crumbs.length - 1;
            return (
              <>
                <Show when={i() > 0}>
                  <Icon name="chevronRight" size={14} class="crumb-sep" />
                </Show>
                <Show
                  when={!last() && c.action}
                  fallback={<span class={last() ? "crumb current" : "crumb"}>{c.label}</span>}
                >
                  <button class="crumb link-crumb" onClick={() => c.action?.()}>
                    {c.label}
                  </button>
                </Show>
              </>
            );
          }}
        </For>
      </nav>
      <Show when={props.children}>
        <div class="topbar-controls">{props.children}</div>
      </Show>
      <div class="topbar-space" data-drag-region />
      <UpdateBadgeSlot />
      <QuickSearchSlot />
      <WindowButtons />
    </header>
  );
}
