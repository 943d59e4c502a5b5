// The import's progress in the shell's toast layer, its failure until the learner closes it,
// and the overlay shown while files are dragged over the window.
import { Show } from "solid-js";
import { importProgress, setImportProgress } from "../../api/store";
import { Icon } from "../icons/Icon";
import { dropActive } from "./importer";
import "./pdf.css";

/** The bar's share before the page count is known: enough to show that something started. */
const STARTED = 0.04;

export function ImportToast() {
  return (
    <Show when={importProgress()}>
      {(p) => (
        <Show
          when={!p().error}
          fallback={
            <div class="toast import-toast failed" role="alert">
              <Icon name="fileText" size={16} />
              <div class="toast-text">
                <span class="import-error">{p().error}</span>
              </div>
              <button class="btn small" onClick={() => setImportProgress(null)}>
                Fechar
              </button>
            </div>
          }
        >
          <div class="toast import-toast" role="status">
            <Icon name="fileText" size={16} />
            <div class="toast-text">
              <strong class="import-name">Importando {p().name}</strong>
              <span class="toast-sub">
                {p().pages > 0 ? `Lendo página ${p().page} de ${p().pages}` : "Abrindo o arquivo…"}
              </span>
            </div>
            <div
              class="import-bar"
              style={{ transform: `scaleX(${p().pages > 0 ? p().page / p().pages : STARTED})` }}
            />
          </div>
        </Show>
      )}
    </Show>
  );
}

export function DropOverlay() {
  return (
    <Show when={dropActive()}>
      <div class="drop-overlay" aria-hidden="true">
        <div class="drop-card">
          <Icon name="fileText" size={28} />
          <strong>Solte para importar</strong>
          <span>PDFs vão para a Biblioteca, prontos para estudar.</span>
        </div>
      </div>
    </Show>
  );
}
