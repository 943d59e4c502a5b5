// The narrow column on the left: the logo, the drawer toggle and the main screens.
import { Show } from "solid-js";
import { navigate, reviewStats, route } from "../api/store";
import { Icon, type IconName } from "../components/icons/Icon";
import type { Route } from "../lib/history";
import { goHome, openSettings } from "./nav";
import { drawerShown, toggleDrawer } from "./room";

function RailButton(props: { icon: IconName; label: string; active: boolean; onClick: () => void; badge?: boolean }) {
  return (
    <button
      class="rail-btn"
      classList={{ active: props.active }}
      aria-label={props.label}
      title={props.label}
      aria-pressed={props.active}
      onClick={props.onClick}
    >
      <Icon name={props.icon} size={20} />
      <Show when={props.badge}>
        <span class="rail-badge" aria-hidden="true" />
      </Show>
    </button>
  );
}

export function Rail() {
  const on = (name: Route["name"]) => route().name === name;
  const due = () => reviewStats()?.due ?? 0;
  return (
    <nav class="rail" aria-label="Navegação">
      <button class="rail-logo" aria-label="Vardel, novo objetivo" title="Vardel, novo objetivo" onClick={goHome}>
        <img src="/mark.svg" alt="" width="30" height="30" draggable={false} />
      </button>
      <RailButton
        icon="sidebar"
        label={drawerShown() ? "Recolher sessões (Ctrl+B)" : "Mostrar sessões (Ctrl+B)"}
        active={drawerShown()}
        onClick={toggleDrawer}
      />
      <RailButton icon="home" label="Início (Ctrl+N)" active={on("home")} onClick={goHome} />
      <RailButton
        icon="book"
        label="Biblioteca de PDFs"
        active={on("library")}
        onClick={() => navigate({ name: "library" })}
      />
      <RailButton
        icon="repeat"
        label={due() > 0 ? `Revisar (${due()} para hoje)` : "Revisar"}
        active={on("review")}
        badge={due() > 0}
        onClick={() => navigate({ name: "review" })}
      />
      <RailButton
        icon="graph"
        label="Grafo de conhecimento"
        active={on("graph")}
        onClick={() => navigate({ name: "graph" })}
      />
      <div class="rail-space" data-drag-region />
      <RailButton icon="settings" label="Configurações" active={on("settings")} onClick={() => openSettings()} />
    </nav>
  );
}
