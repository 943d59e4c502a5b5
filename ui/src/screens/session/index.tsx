// The screen of one tutor session: the conversation, the composer, the lesson map beside it,
// the handwriting board, the session's document and its subject and export menus. Its state
// and actions live in the session controller; this file renders them and keeps the scroll.
import {
  createEffect,
  createMemo,
  createSignal,
  ErrorBoundary,
  For,
  on,
  onCleanup,
  onMount,
  Show,
  type JSX,
} from "solid-js";
import { createStore } from "solid-js/store";
import * as cmd from "../../api/commands";
import { completeChat, streamChat } from "../../api/commands";
import { inkAutoOpen, inkOpen, inkSide, mapOpen, setInkOpen, setMapOpen } from "../../api/prefs";
import { reloadAll, settings } from "../../api/store";
import { InkBoard, type InkBoardHandle } from "../../components/board/InkBoard";
import { ExportMenu } from "../../components/export/ExportMenu";
import { Icon } from "../../components/icons/Icon";
import { Mascot } from "../../components/mascot/Mascot";
import {
  AssistantMessage,
  citedPage,
  CitationContext,
  loadMath,
  MessageView,
  plainReplyText,
  visibleMessages,
} from "../../components/message";
import { PdfViewer } from "../../components/pdf/PdfViewer";
import { LessonMap } from "../../components/planmap/LessonMap";
import { formatAgo, formatCost, formatTokens } from "../../lib/format";
import { homeCrumb } from "../../shell/TopBar";
import { openSettings } from "../../shell/nav";
import { DRAWER_WIDTH, reportRoom, roomLeft, type Side } from "../../shell/room";
import { EmptyState, Screen } from "../../shell/Screen";
import type { SessionMessage } from "../../api/commands";
import { createSessionController, type SessionController } from "../../tutor/controller";
import { PHASE_LABELS } from "../../tutor/protocol";
import { SERVER_PROVIDER } from "../../tutor/request";
import { Composer, type ComposerState } from "./Composer";
import { mascotLook, mascotMood, resumeInfo, settingsTabFor } from "./derive";
import { firstMounted, mountOlder, mountThrough } from "./mounted";
import { createStickiness } from "./stick";
import { SubjectMenu } from "./SubjectMenu";
import "./session.css";

/** How long a message named by the route stays marked. */
const FOUND_MS = 2000;
/** Older messages are mounted while the view is within this many pixels of the top. */
const MOUNT_MARGIN_PX = 1500;

/** Keys that scroll the conversation when it has the focus. */
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

// The stage builds a new one for another session.
export default function SessionScreen(props: { id: string; focus?: string }) {
  let scroller: HTMLDivElement | undefined;
  let answerBox: HTMLTextAreaElement | undefined;
  let board: InkBoardHandle | undefined;
  const stick = createStickiness();

  const toEnd = () => {
    if (scroller && stick.following()) scroller.scrollTop = scroller.scrollHeight;
  };
  const scrollToEnd = (force: boolean) => {
    if (force) stick.follow();
    // After the new content is laid out; content laid out later still is followed below.
    if (stick.following()) requestAnimationFrame(toEnd);
  };
  // Whatever changes the conversation's height (a reply that grows, a card or a formula drawn
  // late, the streaming view giving way to the stored reply) keeps a following view at the end.
  const follower = new ResizeObserver(() => toEnd());
  onCleanup(() => follower.disconnect());

  const [viewerPage, setViewerPage] = createSignal<number | null>(null);
  const ctl: SessionController = createSessionController(
    {
      cmd,
      settings,
      streamChat,
      completeChat,
      frame: { request: (f) => requestAnimationFrame(f), cancel: (h) => cancelAnimationFrame(h) },
      clock: {
        now: () => Date.now(),
        setTimeout: (f, ms) => setTimeout(f, ms),
        clearTimeout: (h) => clearTimeout(h as number),
      },
      reloadAll,
    },
    { scrollToEnd, closeViewer: () => setViewerPage(null) },
  );
  onCleanup(() => ctl.dispose());

  const [composer, setComposer] = createStore<ComposerState>({
    text: "",
    thinking: "",
    confidence: 50,
    selected: null,
    attached: false,
    strokes: 0,
  });
  const [resumeDismissed, setResumeDismissed] = createSignal(false);
  const [now, setNow] = createSignal(Date.now());
  const clockTimer = setInterval(() => setNow(Date.now()), 60_000);
  onCleanup(() => clearInterval(clockTimer));

  /** The session's width at and below which the map steps aside for an open board (session.css). */
  const MAP_ASIDE_AT = 1240;
  // The conversation's room beside the map and the board, measured whenever a width changes:
  // the shell's drawer gives way while it is short (see shell/room.ts).
  let sessionMain: HTMLDivElement | undefined;
  let center: HTMLDivElement | undefined;
  const measureRoom = () => {
    if (!sessionMain?.isConnected || !center) return;
    const sides: Side[] = [];
    let freed = 0;
    const main = sessionMain.getBoundingClientRect().width;
    for (const side of sessionMain.querySelectorAll<HTMLElement>(
      ":scope > .session-map, :scope > .ink-board > .ink-panel",
    )) {
      if (getComputedStyle(side).display === "none") continue;
      const isMap = side.classList.contains("session-map");
      const wanted = parseFloat(isMap ? getComputedStyle(side).flexBasis : side.style.width);
      if (!Number.isFinite(wanted)) continue;
      sides.push({ wanted, actual: side.getBoundingClientRect().width });
      // Beside an open board the map steps aside at MAP_ASIDE_AT and below (session.css), as it
      // would once the drawer took its width back.
      if (isMap && inkOpen() && main - DRAWER_WIDTH <= MAP_ASIDE_AT) freed = wanted;
    }
    // "Foco" hides the map and adds nothing: the drawer's room is judged as beside the map, so
    // a drawer that gave way to the map stays away.
    const map = parseFloat(getComputedStyle(sessionMain).getPropertyValue("--map-width"));
    if (!mapOpen() && Number.isFinite(map) && !(inkOpen() && main <= MAP_ASIDE_AT)) {
      sides.push({ wanted: map, actual: 0 });
      if (inkOpen() && main - DRAWER_WIDTH <= MAP_ASIDE_AT) freed = map;
    }
    reportRoom(roomLeft(center.getBoundingClientRect().width, sides), freed);
  };
  const widths = new ResizeObserver(measureRoom);
  const watchWidth = (el: HTMLElement) => widths.observe(el);
  onCleanup(() => {
    widths.disconnect();
    reportRoom(null);
  });

  const visible = createMemo(() => visibleMessages(ctl.messages()));
  // A long conversation mounts its newest messages first and older ones as the learner scrolls
  // up (see mounted.ts); `mountFrom` is the first mounted one once older ones were asked for.
  const [mountFrom, setMountFrom] = createSignal<number | null>(null);
  const first = createMemo(() => firstMounted(visible().length, mountFrom()));
  const mounted = createMemo(() => visible().slice(first()));
  const mountFromIndex = (index: number) => {
    if (index >= first()) return;
    if (!scroller) return void setMountFrom(index);
    // The view keeps showing the same messages while older ones are added above them.
    const height = scroller.scrollHeight;
    const top = scroller.scrollTop;
    setMountFrom(index);
    scroller.scrollTop = top + scroller.scrollHeight - height;
  };
  // Adds older messages while the view is near the top of what is mounted.
  const fillUp = () => {
    for (let guard = 0; scroller && first() > 0 && scroller.scrollTop < MOUNT_MARGIN_PX && guard < 100; guard++)
      mountFromIndex(mountOlder(first()));
  };
  async function mountAllForPrint() {
    mountFromIndex(0);
    // Formulas of the older messages print typeset.
    if (scroller?.querySelector(".math-pending")) await loadMath();
    await new Promise((r) => requestAnimationFrame(r));
  }
  // Should a message that starts above the view change height (a formula typeset late, a reply
  // drawn again) while the view does not follow the end, the view moves by the difference, so
  // that the messages in view stay in place.
  const heights = new WeakMap<Element, number>();
  const sizes = new ResizeObserver((entries) => {
    if (!scroller) return;
    const top = scroller.getBoundingClientRect().top;
    let shift = 0;
    for (const e of entries) {
      const height = e.borderBoxSize?.[0]?.blockSize ?? e.target.getBoundingClientRect().height;
      const before = heights.get(e.target);
      heights.set(e.target, height);
      // One that starts above the view moves what the learner sees.
      if (before !== undefined && e.target.getBoundingClientRect().top < top) shift += height - before;
    }
    if (shift && !stick.following()) scroller.scrollTop += shift;
  });
  onCleanup(() => sizes.disconnect());
  // The column is drawn once the session is there, maybe after its messages.
  const [column, setColumn] = createSignal<HTMLDivElement>();
  createEffect(
    on([mounted, column], ([, el]) => {
      // Observing a message again changes nothing.
      for (const msg of el?.querySelectorAll(":scope > .msg:not(.streaming)") ?? []) sizes.observe(msg);
    }),
  );
  const onBeforePrint = () => mountFromIndex(0);
  window.addEventListener("beforeprint", onBeforePrint);
  onCleanup(() => window.removeEventListener("beforeprint", onBeforePrint));
  const pending = () => ctl.pending();
  const inkPending = () => pending()?.kind === "ink";
  const citations = () => ctl.session()?.doc_id != null;

  const [loaded, setLoaded] = createSignal(false);
  onMount(
    () =>
      void ctl.load(props.id).then(() => {
        setLoaded(true);
        if (!props.focus) scrollToEnd(true);
        requestAnimationFrame(fillUp);
      }),
  );
  // A message the route names, once the messages are there (also a later one in this session).
  createEffect(on([loaded, () => props.focus], ([ready, focus]) => ready && focus && showFound(focus)));

  function showFound(messageId: string) {
    mountFromIndex(
      mountThrough(
        first(),
        visible().findIndex((m) => m.id === messageId),
      ),
    );
    requestAnimationFrame(() => {
      const el = scroller?.querySelector(`[data-msg="${CSS.escape(messageId)}"]`);
      if (!el) return scrollToEnd(true);
      stick.stay();
      el.scrollIntoView({ block: "center" });
      el.classList.add("found");
      setTimeout(() => el.classList.remove("found"), FOUND_MS);
    });
  }

  // A new pending question clears the selection; a handwriting question opens the board.
  const lastMessage = createMemo(() => ctl.messages()[ctl.messages().length - 1]?.id);
  createEffect(
    on(lastMessage, () => {
      const q = pending();
      setComposer("selected", null);
      if (q?.kind === "ink") {
        if (inkAutoOpen()) setInkOpen(true);
        setComposer("attached", true);
      }
    }),
  );
  createEffect(
    on(
      () => composer.strokes,
      (n, before) => {
        if (n > 0 && !before && inkPending()) setComposer("attached", true);
      },
    ),
  );

  async function send() {
    if (ctl.busy()) return;
    const ink = composer.attached && board && !board.isEmpty() ? board.exportPng() : null;
    const sent = await ctl.sendAnswer({
      text: composer.text,
      thinking: composer.thinking,
      confidence: composer.confidence,
      selected: composer.selected,
      ink,
    });
    if (!sent) return;
    setComposer({ text: "", thinking: "", selected: null, confidence: 50 });
    if (ink) {
      board?.clear();
      setComposer("attached", false);
    }
  }

  const openPage = (page: number) => ctl.doc() && setViewerPage(page);
  const onConversationClick = (e: MouseEvent) => {
    const page = citedPage(e.target);
    if (page !== undefined) openPage(page);
  };

  const mood = () =>
    mascotMood({
      transient: ctl.mood(),
      error: ctl.error() !== null,
      streamingText: (ctl.streaming() ?? "") !== "",
      busy: ctl.busy(),
      done: ctl.session()?.phase === "done",
    });
  const look = () =>
    mascotLook({ busy: ctl.busy(), inkPending: inkPending(), inkSide: inkSide(), typing: composer.text.trim() !== "" });
  const presence = () => {
    if (!ctl.busy()) return "";
    return ctl.status() ?? ((ctl.streaming() ?? "") !== "" ? "Escrevendo…" : "");
  };

  const resume = () => {
    const s = ctl.session();
    if (!s || resumeDismissed() || ctl.streaming() !== null || ctl.busy()) return null;
    return resumeInfo(s, visible(), pending(), now());
  };

  const inkBoard = (
    <InkBoard
      open={inkOpen()}
      onToggle={() => setInkOpen(!inkOpen())}
      attention={inkPending()}
      onChange={(n) => setComposer("strokes", n)}
      onHandle={(h) => (board = h)}
    />
  );

  return (
    <Screen crumbs={[homeCrumb, { label: ctl.session()?.title ?? "…" }]} class="session-screen">
      {/* Drawn once the session is there: whether page citations are buttons depends on it. */}
      <Show
        when={ctl.session() !== null}
        fallback={
          <Show when={ctl.error()}>
            <EmptyState icon="x" title="Não consegui abrir a sessão">
              <p class="hint">{ctl.error()}</p>
            </EmptyState>
          </Show>
        }
      >
        <div class="session-layout print-grow" classList={{ "board-left": inkSide() === "left" }}>
          <SubBar ctl={ctl} onOpenDoc={() => openPage(1)} beforePrint={mountAllForPrint} />
          <div
            ref={(el) => {
              sessionMain = el;
              watchWidth(el);
            }}
            class="session-main print-grow"
            classList={{ "board-open": inkOpen() }}
          >
            <Show when={inkSide() === "left"}>{inkBoard}</Show>
            <Show when={mapOpen()}>
              <aside class="session-map no-print" aria-label="Mapa da lição">
                <h2>Mapa da lição</h2>
                <Contained
                  redrawOn={ctl.session()?.plan}
                  fallback={<p class="session-part-failed">Não consegui desenhar o mapa deste plano.</p>}
                >
                  <LessonMap plan={ctl.session()?.plan} />
                </Contained>
              </aside>
            </Show>
            <div
              ref={(el) => {
                center = el;
                watchWidth(el);
              }}
              class="session-center print-grow"
            >
              <div
                ref={(el) => {
                  scroller = el;
                  // A composer that grows shortens the view: its end stays in sight.
                  follower.observe(el);
                }}
                class="conversation print-grow"
                onScroll={(e) => {
                  stick.scrolled(e.currentTarget);
                  fillUp();
                }}
                onWheel={() => stick.learnerInput()}
                onTouchStart={() => stick.learnerInput()}
                onKeyDown={(e) => SCROLL_KEYS.has(e.key) && stick.learnerInput()}
                // A press on the conversation itself, not on a message: its scroll bar.
                onPointerDown={(e) => e.target === e.currentTarget && stick.learnerInput()}
                onPointerUp={() => stick.learnerDone()}
                onClick={onConversationClick}
              >
                <CitationContext.Provider value={citations()}>
                  <div
                    class="conversation-column msg-list"
                    ref={(el) => {
                      follower.observe(el);
                      setColumn(el);
                    }}
                  >
                    <For each={mounted()}>
                      {(m, i) => (
                        <Contained fallback={<PlainMessage message={m} />}>
                          <MessageView
                            message={m}
                            next={visible()[first() + i() + 1]}
                            pending={!ctl.busy() && ctl.messages()[ctl.messages().length - 1] === m}
                            selected={composer.selected}
                            onSelect={(index) => setComposer("selected", index)}
                          />
                        </Contained>
                      )}
                    </For>
                    <Show when={ctl.streaming() !== null}>
                      <AssistantMessage id="streaming" text={ctl.streaming()!} pending={false} streaming />
                    </Show>
                    <Contained>
                      <Show when={resume()}>
                        {(r) => (
                          <ResumeCard
                            info={r()}
                            now={now()}
                            onContinue={() => {
                              setResumeDismissed(true);
                              answerBox?.focus();
                            }}
                          />
                        )}
                      </Show>
                    </Contained>
                    <Show when={ctl.error()}>
                      {(text) => (
                        <div class="session-error no-print" role="alert">
                          <p>{text()}</p>
                          <div class="session-error-actions">
                            <button class="btn small" onClick={() => void ctl.retry()}>
                              <Icon name="refresh" size={15} />
                              Tentar de novo
                            </button>
                            <Show when={settingsTabFor(text())}>
                              {(tab) => (
                                <button class="btn small ghost" onClick={() => openSettings(tab())}>
                                  <Icon name="settings" size={15} />
                                  Abrir Configurações
                                </button>
                              )}
                            </Show>
                          </div>
                        </div>
                      )}
                    </Show>
                  </div>
                </CitationContext.Provider>
              </div>
              <Show when={ctl.notice()}>
                {(text) => (
                  <p class="session-notice no-print" role="alert">
                    {text()}
                  </p>
                )}
              </Show>
              <div class="session-dock no-print">
                <div class="presence">
                  <Mascot size={64} mood={mood()} look={look()} />
                  <span class="presence-line" aria-live="polite">
                    {presence()}
                  </span>
                </div>
                <Composer
                  state={composer}
                  set={(patch) => setComposer(patch)}
                  pending={pending()}
                  busy={ctl.busy()}
                  onSend={() => void send()}
                  onStop={() => ctl.stop()}
                  ref={(el) => (answerBox = el)}
                  hint={ctl.session()?.title}
                />
              </div>
            </div>
            <Show when={inkSide() !== "left"}>{inkBoard}</Show>
          </div>
        </div>
      </Show>
      <Show when={ctl.doc()}>
        {(doc) => (
          <Show when={viewerPage()}>
            {(page) => (
              <PdfViewer
                doc={doc()}
                page={page()}
                busy={ctl.busy()}
                onClose={() => setViewerPage(null)}
                onAsk={(p, question) => void ctl.askAboutPage(p, question)}
              />
            )}
          </Show>
        )}
      </Show>
    </Screen>
  );
}

/**
 * Keeps a drawing error of one part of the screen (the map, a message, a card) inside that
 * part, so that the conversation and the composer stay: the part shows `fallback` instead, and
 * is drawn again once `redrawOn` changes.
 */
function Contained(props: { redrawOn?: unknown; fallback?: JSX.Element; children: JSX.Element }) {
  return (
    <ErrorBoundary
      fallback={(err, reset) => {
        console.error(err);
        createEffect(on(() => props.redrawOn, reset, { defer: true }));
        return props.fallback;
      }}
    >
      {props.children}
    </ErrorBoundary>
  );
}

/** A message as its plain text, when drawing it failed. */
function PlainMessage(props: { message: SessionMessage }) {
  const text = () => {
    const t = (props.message.body as { text?: unknown } | null)?.text;
    if (typeof t !== "string") return "";
    // A reply's blocks are instructions, never text to read.
    return props.message.role === "assistant" ? plainReplyText(t) : t;
  };
  return (
    <div class={`msg ${props.message.role}`} data-msg={props.message.id}>
      <p class="session-part-failed">{text()}</p>
    </div>
  );
}

function SubBar(props: { ctl: SessionController; onOpenDoc: () => void; beforePrint: () => Promise<void> }) {
  const ctl = props.ctl;
  const phaseLabel = () => {
    const s = ctl.session();
    if (!s) return "";
    return s.mode === "practice" ? "Prática" : PHASE_LABELS[s.phase];
  };
  const showCost = () => settings()?.teacher.provider_id !== SERVER_PROVIDER && ctl.usage() !== null;
  return (
    <div class="session-subbar no-print">
      <div class="map-switch" role="group" aria-label="Mapa da lição">
        <button classList={{ on: mapOpen() }} aria-pressed={mapOpen()} onClick={() => setMapOpen(true)}>
          Com mapa
        </button>
        <button classList={{ on: !mapOpen() }} aria-pressed={!mapOpen()} onClick={() => setMapOpen(false)}>
          Foco
        </button>
      </div>
      <Show when={ctl.session()}>
        {(s) => (
          <>
            <SubjectMenu subject={s().subject} onPick={(subject) => void ctl.setSubject(subject)} />
            <ExportMenu session={s()} messages={ctl.messages()} beforePrint={props.beforePrint} />
          </>
        )}
      </Show>
      <Show when={ctl.doc()}>
        {(doc) => (
          <button class="pill doc-pill" title={"Abrir " + doc().title} onClick={() => props.onOpenDoc()}>
            <Icon name="book" size={15} />
            <span>{doc().title}</span>
          </button>
        )}
      </Show>
      <Show when={ctl.docMissing()}>
        <span class="pill doc-pill missing" title="O PDF desta sessão foi apagado da biblioteca">
          <Icon name="book" size={15} />
          <span>Material removido</span>
        </span>
      </Show>
      <span class="subbar-gap" />
      <Show when={showCost() && ctl.usage()}>
        {(u) => (
          <span class="pill cost-pill" title={"Total em todas as sessões: " + formatCost(u().total_cost)}>
            <span>
              {formatCost(u().session_cost)} · {formatTokens(u().session_tokens)} tokens
            </span>
          </span>
        )}
      </Show>
      <Show when={ctl.session()}>
        <span class="pill phase-pill" classList={{ live: ctl.busy() }}>
          <span>{phaseLabel()}</span>
        </span>
      </Show>
    </div>
  );
}

function ResumeCard(props: { info: NonNullable<ReturnType<typeof resumeInfo>>; now: number; onContinue: () => void }) {
  const steps = () => props.info.steps;
  return (
    <section class="resume-card no-print" aria-label="Onde você parou">
      <header>
        <h3>Onde você parou</h3>
        <span class="resume-ago">última mensagem {formatAgo(props.info.lastAt, props.now)}</span>
      </header>
      <Show when={steps()}>
        {(s) => (
          <div class="resume-progress">
            <div class="resume-bar">
              <div style={{ width: `${(100 * s().done) / s().total}%` }} />
            </div>
            <span>
              {s().done} de {s().total} passos
            </span>
          </div>
        )}
      </Show>
      <Show when={props.info.current}>{(label) => <p>Agora: {label()}</p>}</Show>
      <Show when={props.info.seen}>
        {(seen) => (
          <p class="resume-seen">
            Já visto: {seen().labels.join(", ")}
            {seen().more ? " e mais" : ""}
          </p>
        )}
      </Show>
      <Show when={props.info.questionPending}>
        <p class="resume-question">O tutor fez uma pergunta e espera a sua resposta, logo acima.</p>
      </Show>
      <button class="btn small primary" onClick={() => props.onContinue()}>
        Continuar
      </button>
    </section>
  );
}
