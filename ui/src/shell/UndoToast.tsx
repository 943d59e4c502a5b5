// The toast of a pending session deletion: its title, a bar that drains over the undo time,
// and the button that brings the session back.
import { Show } from "solid-js";
import { pendingDeletion } from "../api/store";
import { Icon } from "../components/icons/Icon";
import { undoTrash, UNDO_MS } from "./trash";

export function UndoToast() {
  return (
    <Show when={pendingDeletion()} keyed>
      {(p) => (
        <div class="toast undo-toast" role="status">
          <Icon name="trash" size={16} />
          <div class="toast-text">
            <strong>Sessão apagada</strong>
            <span class="toast-sub">{p.session.title}</span>
          </div>
          <button class="btn small" title="Desfazer (Ctrl+Z)" onClick={() => void undoTrash().catch(() => {})}>
            Desfazer
          </button>
          <div class="toast-bar" style={{ "animation-duration": `${UNDO_MS}ms` }} />
        </div>
      )}
    </Show>
  );
}
