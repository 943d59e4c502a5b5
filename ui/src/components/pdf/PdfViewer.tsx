// One page of a stored PDF at a time, over the whole window: paging, zoom, and, where the
// opener takes questions, a box to ask the tutor about the page on screen.
import { createEffect, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import { Portal } from "solid-js/web";
import type { RenderTask } from "pdfjs-dist";
import type { Document as Doc } from "../../api/commands";
import { MicButton } from "../dictation/MicButton";
import { holdFocus } from "../../lib/focus";
import { Icon } from "../icons/Icon";
import { errorText, loadDoc, type OpenedPdf } from "./pdf";
import { pageFromField, ZOOM_STEPS } from "./viewerState";
import "./pdf.css";

export interface PdfViewerProps {
  doc: Doc;
  /** The page shown first, 1-based; when it changes while open, the viewer goes there. */
  page: number;
  onClose: () => void;
  /** Asks the tutor about a page; the box shows only when given. */
  onAsk?: (page: number, question: string) => void;
  /** The tutor is answering: no question can be sent. */
  busy?: boolean;
}

/** What the stage keeps free beside the page: its padding on both sides. */
const STAGE_MARGIN = 48;

const typingIn = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);

export function PdfViewer(props: PdfViewerProps) {
  const [pdf, setPdf] = createSignal<OpenedPdf | null>(null);
  const [error, setError] = createSignal("");
  const [page, setPage] = createSignal(Math.max(1, Math.trunc(props.page) || 1));
  const [zoomAt, setZoomAt] = createSignal(ZOOM_STEPS.indexOf(1));
  const [field, setField] = createSignal(String(page()));
  const [question, setQuestion] = createSignal("");
  // The page on the canvas (0 before the first one is drawn), and whether another is being drawn.
  const [shown, setShown] = createSignal(0);
  const [rendering, setRendering] = createSignal(false);
  const count = () => pdf()?.numPages ?? props.doc.pages;
  const zoom = () => ZOOM_STEPS[zoomAt()];
  const goTo = (n: number) => setPage(Math.min(Math.max(1, n), Math.max(1, count())));

  let panel!: HTMLDivElement;
  let stage!: HTMLDivElement;
  let canvas!: HTMLCanvasElement;
  let askBox: HTMLTextAreaElement | undefined;

  createEffect(
    on(
      () => props.doc.id,
      (id) => {
        setPdf(null);
        setError("");
        setShown(0);
        loadDoc(id).then(
          (opened) => {
            if (props.doc.id !== id) return;
            setPdf(opened);
            goTo(page());
          },
          (err) => props.doc.id === id && setError(errorText(err)),
        );
      },
    ),
  );
  createEffect(on(() => props.page, goTo, { defer: true }));
  createEffect(on(page, (p) => setField(String(p))));

  // Rendering: one task at a time, drawn off screen and shown only once it is complete, so
  // quick page turns show nothing but the last page asked for; the page before stays on
  // screen meanwhile.
  let task: RenderTask | null = null;
  let drawing = 0;
  const cancelRender = () => {
    drawing += 1;
    task?.cancel();
    task = null;
  };
  async function draw(doc: OpenedPdf, n: number, zoomBy: number) {
    cancelRender();
    const mine = drawing;
    setRendering(true);
    const failed = (err: unknown) => {
      if (mine !== drawing) return; // a newer page took over
      setRendering(false);
      // A page that cannot be drawn leaves the last picture; without one, the stage says why.
      if (shown() === 0) setError(errorText(err));
    };
    let p: Awaited<ReturnType<OpenedPdf["getPage"]>>;
    try {
      p = await doc.getPage(n);
    } catch (err) {
      return failed(err);
    }
    if (mine !== drawing) return;
    const fit = Math.max(0.2, (stage.clientWidth - STAGE_MARGIN) / p.getViewport({ scale: 1 }).width);
    const viewport = p.getViewport({ scale: fit * zoomBy });
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const offscreen = document.createElement("canvas");
    offscreen.width = Math.floor(viewport.width * ratio);
    offscreen.height = Math.floor(viewport.height * ratio);
    const t = p.render({
      canvas: offscreen,
      viewport,
      transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0],
    });
    task = t;
    try {
      await t.promise;
    } catch (err) {
      return failed(err);
    }
    if (mine !== drawing) return;
    task = null;
    canvas.width = offscreen.width;
    canvas.height = offscreen.height;
    canvas.style.width = `${viewport.width}px`;
    canvas.style.height = `${viewport.height}px`;
    canvas.getContext("2d")?.drawImage(offscreen, 0, 0);
    canvas.dataset.page = String(n);
    setShown(n);
    setRendering(false);
    stage.scrollTop = 0;
    p.cleanup();
  }
  // The page fits the stage's width, so a window made narrower or wider draws it again.
  const [stageWidth, setStageWidth] = createSignal(0);
  createEffect(() => {
    const doc = pdf();
    if (doc && stageWidth() > 0) void draw(doc, page(), zoom());
  });

  const onKey = (e: KeyboardEvent) => {
    if (typingIn(e.target)) return;
    if (e.key === "Escape") props.onClose();
    else if (e.key === "ArrowRight" || e.key === "PageDown") goTo(page() + 1);
    else if (e.key === "ArrowLeft" || e.key === "PageUp") goTo(page() - 1);
    else return;
    e.preventDefault();
  };
  onMount(() => {
    // The keyboard stays in the viewer, and goes back where it was once the viewer closes.
    onCleanup(holdFocus(panel));
    window.addEventListener("keydown", onKey);
    panel.focus();
    const resized = new ResizeObserver(() => setStageWidth(stage.clientWidth));
    resized.observe(stage);
    onCleanup(() => resized.disconnect());
  });
  onCleanup(() => {
    window.removeEventListener("keydown", onKey);
    cancelRender();
  });

  const send = () => {
    const text = question().trim();
    if (!text || props.busy || !props.onAsk) return;
    props.onAsk(page(), text);
    setQuestion("");
  };

  return (
    <Portal>
      <div class="viewer-overlay no-print" onClick={(e) => e.target === e.currentTarget && props.onClose()}>
        <div
          ref={panel}
          class="viewer"
          role="dialog"
          aria-modal="true"
          aria-label={`${props.doc.title}, página ${page()}`}
          tabindex="-1"
        >
          <header class="viewer-head">
            <div class="viewer-title">
              <Icon name="book" size={16} />
              <span title={props.doc.title}>{props.doc.title}</span>
            </div>
            <div class="viewer-controls">
              <button
                class="icon-btn"
                title="Página anterior (←)"
                aria-label="Página anterior"
                disabled={page() <= 1}
                onClick={() => goTo(page() - 1)}
              >
                <Icon name="chevronLeft" />
              </button>
              <input
                class="viewer-page-field mono"
                inputmode="numeric"
                aria-label="Página"
                value={field()}
                onInput={(e) => setField(e.currentTarget.value)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter") return;
                  e.preventDefault();
                  const n = pageFromField(field());
                  if (n === null) setField(String(page()));
                  else goTo(n);
                }}
                onBlur={() => setField(String(page()))}
              />
              <span class="viewer-count">de {count()}</span>
              <button
                class="icon-btn"
                title="Próxima página (→)"
                aria-label="Próxima página"
                disabled={page() >= count()}
                onClick={() => goTo(page() + 1)}
              >
                <Icon name="chevronRight" />
              </button>
              <span class="viewer-sep" aria-hidden="true" />
              <button
                class="icon-btn"
                title="Diminuir"
                aria-label="Diminuir"
                disabled={zoomAt() === 0}
                onClick={() => setZoomAt(zoomAt() - 1)}
              >
                <Icon name="minus" />
              </button>
              <span class="viewer-zoom mono" aria-live="polite">
                {Math.round(zoom() * 100)}%
              </span>
              <button
                class="icon-btn"
                title="Aumentar"
                aria-label="Aumentar"
                disabled={zoomAt() === ZOOM_STEPS.length - 1}
                onClick={() => setZoomAt(zoomAt() + 1)}
              >
                <Icon name="plus" />
              </button>
              <button class="icon-btn viewer-close" title="Fechar (Esc)" aria-label="Fechar" onClick={props.onClose}>
                <Icon name="x" />
              </button>
            </div>
          </header>
          <Show when={rendering() && shown() > 0 && !error()}>
            <div class="viewer-progress" role="progressbar" aria-label="Desenhando a página" />
          </Show>
          <div ref={stage} class="viewer-stage">
            <Show when={!error()} fallback={<p class="viewer-message error-text">{error()}</p>}>
              <Show when={pdf()}>
                <canvas ref={canvas} class="viewer-page" hidden={shown() === 0} />
              </Show>
              <Show when={shown() === 0}>
                <p class="viewer-message">Abrindo o PDF…</p>
              </Show>
            </Show>
          </div>
          <Show when={props.onAsk}>
            <div class="viewer-ask">
              <textarea
                ref={askBox}
                class="viewer-ask-box"
                rows={1}
                placeholder={
                  props.busy
                    ? "O tutor está respondendo. Espere ele terminar para perguntar."
                    : `Perguntar ao tutor sobre a página ${page()}…`
                }
                aria-label={`Perguntar sobre a página ${page()}`}
                value={question()}
                onInput={(e) => setQuestion(e.currentTarget.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                    e.preventDefault();
                    send();
                  } else if (e.key === "Escape") {
                    e.preventDefault();
                    askBox?.blur();
                  }
                }}
              />
              <MicButton field={() => askBox} hint={props.doc.title} class="viewer-mic" />
              <button
                class="icon-btn viewer-send"
                title="Perguntar (Enter; Shift+Enter quebra a linha)"
                aria-label="Perguntar"
                disabled={!question().trim() || !!props.busy}
                onClick={send}
              >
                <Icon name="send" />
              </button>
            </div>
          </Show>
        </div>
      </div>
    </Portal>
  );
}
