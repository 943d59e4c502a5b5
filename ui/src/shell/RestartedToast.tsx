// The notice that the window stopped and was opened again, until the learner closes it.
import { Show } from "solid-js";
import { Icon } from "../components/icons/Icon";
import { restartNotice, setRestartNotice } from "./restarted";

export function RestartedToast() {
  return (
    <Show when={restartNotice()}>
      <div class="toast restarted-toast" role="status">
        <Icon name="refresh" size={16} />
        <div class="toast-text">
          <strong>A janela do Vardel parou e foi aberta de novo.</strong>
          <span class="toast-sub">Nada do que foi salvo se perdeu.</span>
        </div>
        <button class="btn small" onClick={() => setRestartNotice(false)}>
          Fechar
        </button>
      </div>
    </Show>
  );
}
