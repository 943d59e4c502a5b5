// The library: the imported PDFs, to read, rename, delete or study; and the page viewer over
// it when a route names a document (search results and page citations arrive that way).
import { createEffect, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { docDelete, docRename, type Document as Doc } from "../../api/commands";
import { docs, importProgress, loadDocs, reloadAll, route, sessions, setPendingDoc } from "../../api/store";
import { Icon } from "../../components/icons/Icon";
import { pickPdfFiles } from "../../components/pdf/importer";
import { forgetDoc } from "../../components/pdf/pdf";
import { PdfViewer } from "../../components/pdf/PdfViewer";
import { looksScanned } from "../../lib/pdftext";
import type { Route } from "../../lib/history";
import { goHome } from "../../shell/nav";
import { Screen } from "../../shell/Screen";
import { homeCrumb } from "../../shell/TopBar";
import { docLineParts } from "./docLine";
import "./library.css";

/** How long a click on a title waits to see whether it becomes a double click. */
const DOUBLE_CLICK_MS = 280;

const quietly = (p: Promise<unknown>) => p.catch(() => {});

export default function LibraryScreen(_props: { doc?: string; page?: number }) {
  const [viewing, setViewing] = createSignal<Doc | null>(null);
  const [viewerPage, setViewerPage] = createSignal(1);
  const importing = () => {
    const p = importProgress();
    return !!p && !p.error;
  };
  const open = (doc: Doc, page = 1) => {
    setViewerPage(page);
    setViewing(doc);
  };
  const close = () => {
    setViewing(null);
    setViewerPage(1);
  };

  onMount(() => void quietly(loadDocs()));

  // A route naming a document opens it once, as soon as the document is listed.
  let opened: Route | null = null;
  createEffect(() => {
    const r = route();
    if (r.name !== "library" || !r.doc || r === opened) return;
    const doc = docs().find((d) => d.id === r.doc);
    if (!doc) return;
    opened = r;
    open(doc, r.page ?? 1);
  });

  const sessionsOf = (doc: Doc) => sessions().filter((s) => s.doc_id === doc.id).length;

  return (
    <Screen crumbs={[homeCrumb, { label: "Biblioteca" }]} class="library-screen">
      <div class="library">
        <header class="library-head">
          <div>
            <h1>Biblioteca</h1>
            <p>Livros, apostilas e anotações em PDF. O tutor ensina a partir deles e cita as páginas.</p>
          </div>
          <button class="btn primary" disabled={importing()} onClick={pickPdfFiles}>
            <Icon name="plus" size={16} />
            Importar PDF
          </button>
        </header>
        <Show
          when={docs().length > 0}
          fallback={
            <button class="library-empty" onClick={pickPdfFiles}>
              <Icon name="fileText" size={28} />
              <strong>Solte um PDF em qualquer lugar da janela</strong>
              <span>ou clique para escolher um arquivo. O texto é lido e indexado neste computador.</span>
            </button>
          }
        >
          <ul class="library-list">
            <For each={docs()}>{(doc) => <DocEntry doc={doc} sessions={sessionsOf(doc)} onOpen={open} />}</For>
          </ul>
          <p class="library-note">
            As sessões de um documento apagado continuam no histórico, mas sem acesso às páginas.
          </p>
        </Show>
      </div>
      <Show when={viewing()} keyed>
        {(doc) => <PdfViewer doc={doc} page={viewerPage()} onClose={close} />}
      </Show>
    </Screen>
  );
}

function DocEntry(props: { doc: Doc; sessions: number; onOpen: (doc: Doc) => void }) {
  const [renaming, setRenaming] = createSignal(false);
  const [armed, setArmed] = createSignal(false);
  let clickTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(clickTimer));

  const onTitleClick = (e: MouseEvent) => {
    clearTimeout(clickTimer);
    if (e.detail > 1) return; // the second click of a double click
    if (e.detail === 0)
      props.onOpen(props.doc); // from the keyboard
    else clickTimer = setTimeout(() => props.onOpen(props.doc), DOUBLE_CLICK_MS);
  };
  const startRename = () => {
    clearTimeout(clickTimer);
    setRenaming(true);
  };
  const finishRename = async (value: string | null) => {
    if (!renaming()) return;
    setRenaming(false);
    const title = value?.trim();
    if (!title || title === props.doc.title) return;
    await quietly(docRename(props.doc.id, title));
    await quietly(loadDocs());
  };
  // Escape takes an armed "Apagar?" back, wherever the focus is.
  createEffect(() => {
    if (!armed()) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setArmed(false);
    };
    window.addEventListener("keydown", onKey);
    onCleanup(() => window.removeEventListener("keydown", onKey));
  });
  const remove = async () => {
    if (!armed()) {
      setArmed(true);
      return;
    }
    setArmed(false);
    forgetDoc(props.doc.id);
    await quietly(docDelete(props.doc.id));
    await quietly(loadDocs());
    await quietly(reloadAll());
  };

  return (
    <li class="library-item">
      <button class="library-cover" title="Ver o PDF" onClick={() => props.onOpen(props.doc)}>
        PDF
      </button>
      <div class="library-main">
        <Show
          when={renaming()}
          fallback={
            <button
              class="library-title"
              title="Clique para ver, duplo clique para renomear"
              onClick={onTitleClick}
              onDblClick={startRename}
            >
              {props.doc.title}
            </button>
          }
        >
          <RenameField title={props.doc.title} onDone={(title) => void finishRename(title)} />
        </Show>
        <p class="library-line">
          <For each={docLineParts(props.doc, props.sessions)}>
            {(part, i) => (
              <>
                {i() > 0 ? " · " : ""}
                <span>{part}</span>
              </>
            )}
          </For>
        </p>
        <Show when={looksScanned(props.doc)}>
          <p class="library-scanned">
            Quase sem texto: parece um PDF escaneado, então o tutor não consegue ler o conteúdo.
          </p>
        </Show>
      </div>
      <div class="library-actions">
        <button
          class="btn small"
          onClick={() => {
            setPendingDoc(props.doc);
            goHome();
          }}
        >
          Estudar
        </button>
        <button
          class="btn small library-delete"
          classList={{ armed: armed(), "icon-only": !armed() }}
          title={armed() ? "Clique de novo para apagar" : "Apagar da biblioteca"}
          aria-label={`Apagar ${props.doc.title}`}
          onClick={() => void remove()}
          onMouseLeave={() => setArmed(false)}
          onBlur={() => setArmed(false)}
        >
          <Show when={armed()} fallback={<Icon name="trash" size={16} />}>
            Apagar?
          </Show>
        </button>
      </div>
    </li>
  );
}

/** The title as a field, its text selected: Enter or leaving it commits, Escape cancels (null). */
function RenameField(props: { title: string; onDone: (title: string | null) => void }) {
  let field!: HTMLInputElement;
  onMount(() => {
    field.focus();
    field.select();
  });
  return (
    <input
      ref={field}
      class="input library-rename"
      aria-label="Título"
      value={props.title}
      onKeyDown={(e) => {
        if (e.key === "Enter") props.onDone(e.currentTarget.value);
        else if (e.key === "Escape") props.onDone(null);
        else return;
        e.preventDefault();
      }}
      onBlur={(e) => props.onDone(e.currentTarget.value)}
    />
  );
}
