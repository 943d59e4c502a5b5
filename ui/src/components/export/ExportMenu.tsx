// The session's export menu: the conversation, plan and ideas as a Markdown file in the
// Downloads folder, or the session printed as shown (which also gives a PDF).
//
// Mounting (session view sub-bar): <ExportMenu session={session()} messages={messages()} />.
// Printing hides every part of the screen marked with the class "no-print" (see print.css):
// the session view marks its sub-bar, composer, notices, resume card and page viewer so.
import { createSignal, onCleanup, Show } from "solid-js";
import * as cmd from "../../api/commands";
import type { Session, SessionMessage } from "../../api/commands";
import { graph } from "../../api/store";
import { Icon } from "../icons/Icon";
import { sessionMarkdown, shortPath } from "./markdown";
import { createPopover } from "../popover/popover";
import "./export.css";
import "./print.css";

export interface ExportMenuProps {
  session: Session;
  /** All stored messages of the session, hidden ones included. */
  messages: readonly SessionMessage[];
  /** Puts the whole conversation in the page before printing (a long one shows only its end). */
  beforePrint?: () => Promise<void>;
}

/** How long "Salvo em …" stays. */
export const SAVED_NOTE_MS = 6000;

export function ExportMenu(props: ExportMenuProps) {
  let root!: HTMLDivElement;
  const menu = createPopover(() => root);
  const [note, setNote] = createSignal<{ text: string; error: boolean } | null>(null);
  let noteTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(noteTimer));

  async function saveMarkdown() {
    menu.close();
    clearTimeout(noteTimer);
    setNote(null);
    const s = props.session;
    const ideas = graph().nodes.filter((n) => n.session_id === s.id);
    try {
      const path = await cmd.exportSave(s.title + ".md", sessionMarkdown(s, props.messages, ideas));
      setNote({ text: "Salvo em " + shortPath(path), error: false });
      noteTimer = setTimeout(() => setNote(null), SAVED_NOTE_MS);
    } catch (err) {
      setNote({ text: String(err), error: true });
    }
  }

  async function print() {
    menu.close();
    await props.beforePrint?.().catch(() => {});
    window.print();
  }

  return (
    <div ref={root} class="export-menu no-print">
      <button
        class="pill"
        title="Exportar a sessão"
        aria-haspopup="menu"
        aria-expanded={menu.open()}
        onClick={menu.toggle}
      >
        <Icon name="download" size={15} />
        <span>Exportar</span>
      </button>
      <Show when={menu.open()}>
        <div class="popover export-popover" role="menu">
          <button role="menuitem" class="popover-item" onClick={saveMarkdown}>
            <Icon name="fileText" />
            <span>
              <strong>Markdown</strong>
              <small>A conversa, o plano e as ideias em texto. O arquivo abre nos apps de notas mais comuns.</small>
            </span>
          </button>
          <button role="menuitem" class="popover-item" onClick={() => void print()}>
            <Icon name="printer" />
            <span>
              <strong>Imprimir ou PDF</strong>
              <small>
                A conversa como na tela, com as fórmulas. Para um PDF, escolha "Salvar como PDF" na impressão.
              </small>
            </span>
          </button>
        </div>
      </Show>
      <Show when={note()}>
        {(n) => (
          <p class="export-note" classList={{ error: n().error }} role={n().error ? "alert" : "status"}>
            {n().text}
          </p>
        )}
      </Show>
    </div>
  );
}
