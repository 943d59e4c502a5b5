// The top bar's note that a downloaded update waits for a restart; a click installs it.
import { Show } from "solid-js";
import { installUpdate, updateState } from "../../background/updates";
import { Icon } from "../icons/Icon";
import "./update.css";

export function UpdateBadge() {
  const waiting = () => {
    const s = updateState();
    return s.phase === "ready" || s.phase === "installing" ? s : undefined;
  };
  return (
    <Show when={waiting()}>
      {(s) => (
        <button
          class="update-badge"
          disabled={s().phase === "installing"}
          aria-label={s().phase === "ready" ? "Atualização pronta · Reiniciar" : "Instalando…"}
          title={`A versão ${s().version} já foi baixada. Reiniciar fecha e abre o Vardel; nada do que você estudou se perde.`}
          onClick={() => void installUpdate()}
        >
          <Icon name="download" size={16} />
          <span class="update-badge-text">
            <Show when={s().phase === "ready"} fallback="Instalando…">
              {/* A narrow bar keeps the action; the title still says it all. */}
              <span class="update-badge-lead">Atualização pronta · </span>Reiniciar
            </Show>
          </span>
        </button>
      )}
    </Show>
  );
}
