// The session view's state and actions without its DOM: loading a session, one tutor turn at a
// time with its follow-up page reads, the learner's answers and page questions, the transient
// mascot moods. Bindings, clock and frame scheduler are injected; the view only renders the
// signals here and reports scrolling.
import { createSignal } from "solid-js";
import type * as Commands from "../api/commands";
import type { Document as StudyDocument, Session, SessionMessage, UsageSummary } from "../api/commands";
import { composeAnswerBody, pageQuestionBody, type ComposerInput } from "./body";
import { cutText, pendingQuestion, type TutorQuestion } from "./protocol";
import {
  applyPendingReplies,
  learnerTurnSources,
  readRequestedPages,
  replyEffects,
  runTutorTurn,
  type TurnDeps,
  type TurnHandle,
} from "./turn";

export type SessionCommands = TurnDeps["cmd"] &
  Pick<typeof Commands, "sessionGet" | "usageSummary" | "sessionSetSubject">;

export interface Clock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SessionDeps extends Omit<TurnDeps, "cmd"> {
  cmd: SessionCommands;
  clock: Clock;
  /** Reloads the lists other screens show (sessions, graph, totals). */
  reloadAll: () => Promise<void>;
}

/** What the view does with the conversation's scroll position. */
export interface SessionHooks {
  /** Scroll to the end: always when `force`, else only while the learner stays at the end. */
  scrollToEnd?: (force: boolean) => void;
  /** A page question was stored: the page viewer closes. */
  closeViewer?: () => void;
}

export type TransientMood = "happy" | "worried" | "love";

/** How long a transient mood shows, by default and when a session is done. */
export const MOOD_MS = 2600;
export const DONE_MOOD_MS = 4200;

/**
 * A learner turn stops running follow-up turns by itself once it holds this many source
 * messages (three reads and two notices): a tutor that keeps asking for pages cannot loop.
 */
export const MAX_TURN_SOURCES = 5;

/**
 * Characters of a failure's text shown: a few lines. An error text comes from the server or the
 * model, and may be anything: one of a megabyte and a half made the error box half a million
 * pixels tall. An honest one, a sentence or two with the server's detail, is shorter.
 */
export const MAX_ERROR_CHARS = 500;

/** A failure's text as the session shows it, cut to `MAX_ERROR_CHARS`. */
export function errorText(e: unknown): string {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  return cutText(text, MAX_ERROR_CHARS);
}

/** The notice of a learner message that could not be stored; the composer keeps it. */
export const notSentText = (e: unknown) => `Sua mensagem não foi enviada: ${errorText(e)}`;
/** The notice of a subject that could not be saved. */
export const subjectNotSavedText = (e: unknown) => `A matéria não foi salva: ${errorText(e)}`;

export function createSessionController(deps: SessionDeps, hooks: SessionHooks = {}) {
  const [session, setSession] = createSignal<Session | null>(null);
  const [messages, setMessages] = createSignal<SessionMessage[]>([]);
  /** Null when no reply streams; "" while waiting for its first text. */
  const [streaming, setStreaming] = createSignal<string | null>(null);
  const [status, setStatus] = createSignal<string | null>(null);
  // A failed turn (the error box and its retry).
  const [error, setError] = createSignal<string | null>(null);
  // A failed save of the learner's own input: nothing was sent, so nothing is retried.
  const [notice, setNotice] = createSignal<string | null>(null);
  const [usage, setUsage] = createSignal<UsageSummary | null>(null);
  const [doc, setDoc] = createSignal<StudyDocument | null>(null);
  /** The session names a document the library no longer has. */
  const [docMissing, setDocMissing] = createSignal(false);
  // A learner message on its way to the store counts as busy too: no second copy of it.
  const [sending, setSending] = createSignal(false);
  const [mood, setMood] = createSignal<TransientMood | null>(null);

  let turn: TurnHandle | null = null;
  // The reply a failed turn had stored before it failed, when the view still shows that failure.
  let failedReply: string | null = null;
  let alive = true;
  let moodTimer: unknown;

  const busy = () => streaming() !== null || status() !== null || sending();
  // Read by several parts of the view at once: the last reply is parsed once per message list.
  let pendingOf: { list: readonly SessionMessage[]; question: TutorQuestion | undefined } | undefined;
  const pending = (): TutorQuestion | undefined => {
    const list = messages();
    if (pendingOf?.list !== list) pendingOf = { list, question: pendingQuestion(list) };
    return pendingOf.question;
  };
  const append = (...added: SessionMessage[]) => setMessages((list) => [...list, ...added]);
  const scroll = (force: boolean) => hooks.scrollToEnd?.(force);

  function showMood(next: TransientMood, ms = MOOD_MS) {
    deps.clock.clearTimeout(moodTimer);
    setMood(next);
    moodTimer = deps.clock.setTimeout(() => setMood(null), ms);
  }

  async function load(id: string): Promise<void> {
    let detail: Commands.SessionDetail;
    try {
      detail = await deps.cmd.sessionGet(id);
    } catch (e) {
      if (alive) setError(errorText(e));
      return;
    }
    if (!alive) return;
    const s = detail.session;
    const [docResult, usageResult] = await Promise.allSettled([
      s.doc_id !== null ? deps.cmd.docGet(s.doc_id) : Promise.resolve(null),
      deps.cmd.usageSummary(s.id),
    ]);
    if (!alive) return;
    if (docResult.status === "fulfilled") {
      setDoc(docResult.value);
      setDocMissing(s.doc_id !== null && docResult.value === null);
    }
    if (usageResult.status === "fulfilled") setUsage(usageResult.value);
    setSession(s);
    setMessages(detail.messages);
    await applyPending();
    if (!alive) return;
    // A conversation that ends with the learner still waits for its answer.
    if (detail.messages.at(-1)?.role === "user") startTurn();
  }

  /** Carries out the effects of stored replies that never got them (the app ended in between). */
  async function applyPending(): Promise<void> {
    const s = session();
    if (!s) return;
    try {
      const fixed = await applyPendingReplies(deps, s, messages());
      if (!alive) return;
      setSession(fixed.session);
      setMessages(fixed.messages);
    } catch (e) {
      if (alive) setError(errorText(e));
    }
  }

  /** The stored conversation again, after a turn that failed part way (its reply may be stored). */
  async function resync(): Promise<void> {
    const s = session();
    if (!s) return;
    try {
      const detail = await deps.cmd.sessionGet(s.id);
      if (!alive) return;
      setSession(detail.session);
      setMessages(detail.messages);
    } catch {
      // The list stays as the view knew it.
    }
  }

  /** Whether a stored reply asked for pages of the session's document. */
  const asksForPages = (m: SessionMessage) => {
    const text = (m.body as { text?: unknown } | null)?.text;
    return session()?.doc_id != null && typeof text === "string" && replyEffects(text).pages !== undefined;
  };

  /**
   * "Tentar de novo": a turn for a conversation that waits for the tutor (it ends with a learner
   * or source message); a stored reply whose effects failed gets them applied again. The tutor
   * answers its own reply only when the turn that stored it failed before the pages it asked
   * for were read: the turn runs again on the conversation as stored, which then ends with that
   * reply and so carries no context block.
   */
  async function retry(): Promise<void> {
    if (busy()) return;
    const last = messages().at(-1);
    if (last?.role === "user") return startTurn();
    const unread = last !== undefined && last.id === failedReply && asksForPages(last);
    setError(null);
    await applyPending();
    if (alive && unread && error() === null) runTurn();
  }

  /** Runs a turn for a conversation that ends with a learner (or source) message. */
  function startTurn(): void {
    if (messages().at(-1)?.role !== "user") return;
    runTurn();
  }

  function runTurn(): void {
    const s = session();
    if (!alive || !s || turn || streaming() !== null || status() !== null) return;
    failedReply = null;
    const known = new Set(messages().map((m) => m.id));
    setError(null);
    setStreaming("");
    const handle = runTutorTurn(deps, s, messages(), {
      onStatus: (text) => alive && setStatus(text),
      onDelta: (text) => {
        if (!alive) return;
        setStreaming(text);
        scroll(false);
      },
      onUsage: (summary) => alive && setUsage(summary),
      onTranscript: (stored) => alive && setMessages((list) => list.map((m) => (m.id === stored.id ? stored : m))),
    });
    turn = handle;
    let followUp = false;
    handle.done
      .then(
        (outcome) => {
          // The stored reply and its blocks changed the lists other screens show, also when the
          // learner left while it streamed.
          deps.reloadAll().catch(() => {});
          if (!alive) return;
          append(outcome.message, ...(outcome.followUp ? [outcome.followUp] : []));
          if (outcome.session.phase === "done" && s.phase !== "done") showMood("love", DONE_MOOD_MS);
          setSession(outcome.session);
          followUp = outcome.followUp !== null && learnerTurnSources(messages()).length < MAX_TURN_SOURCES;
        },
        async (e) => {
          if (!alive) return;
          setError(errorText(e));
          // The reply may be stored although its effects or its page read failed: the list shows
          // what is stored before the view is idle again (no answer is sent meanwhile).
          await resync();
          const last = messages().at(-1);
          if (last?.role === "assistant" && !known.has(last.id)) failedReply = last.id;
        },
      )
      .finally(() => {
        turn = null;
        if (!alive) return;
        setStreaming(null);
        setStatus(null);
        scroll(false);
        if (followUp) startTurn();
      });
  }

  /** Sends the composer's answer; true when it was stored (the view then clears the composer). */
  async function sendAnswer(input: ComposerInput): Promise<boolean> {
    const s = session();
    if (!s || busy()) return false;
    const question = pending();
    const body = composeAnswerBody(input, question ?? null);
    if (!body) return false;
    setSending(true);
    setNotice(null);
    let stored: SessionMessage;
    try {
      stored = await deps.cmd.messageAdd(s.id, "user", body);
    } catch (e) {
      // Nothing was stored: the view stays as it was and the composer keeps the text.
      if (alive) setNotice(notSentText(e));
      return false;
    } finally {
      setSending(false);
    }
    if (!alive) return true;
    if (body.choice && body.choice.correct !== null) showMood(body.choice.correct ? "happy" : "worried");
    append(stored);
    scroll(true);
    startTurn();
    return true;
  }

  /** A question about the page on screen in the viewer: the page is read for the tutor first. */
  async function askAboutPage(page: number, text: string): Promise<void> {
    const s = session();
    const body = pageQuestionBody(text, page);
    if (!s || !body || busy()) return;
    setSending(true);
    setNotice(null);
    try {
      let stored: SessionMessage;
      try {
        stored = await deps.cmd.messageAdd(s.id, "user", body);
      } catch (e) {
        if (alive) setNotice(notSentText(e));
        return;
      }
      if (!alive) return;
      append(stored);
      hooks.closeViewer?.();
      scroll(true);
      try {
        const source = await readRequestedPages(deps, s, messages(), [page], {
          onStatus: (t) => alive && setStatus(t),
          onDelta: () => {},
          onUsage: () => {},
        });
        if (alive) append(source);
      } catch {
        // The tutor answers without the page text.
      } finally {
        if (alive) setStatus(null);
      }
    } finally {
      setSending(false);
    }
    startTurn();
  }

  /** Stops the running turn; what arrived is kept. */
  const stop = () => turn?.cancel();

  async function setSubject(subject: string | null): Promise<void> {
    const s = session();
    if (!s) return;
    setNotice(null);
    try {
      await deps.cmd.sessionSetSubject(s.id, subject);
    } catch (e) {
      if (alive) setNotice(subjectNotSavedText(e));
      return;
    }
    if (!alive) return;
    setSession({ ...s, subject });
    deps.reloadAll().catch(() => {});
  }

  /** The view is gone: its turn stops, and nothing that still arrives touches it. */
  function dispose() {
    alive = false;
    turn?.cancel();
    deps.clock.clearTimeout(moodTimer);
  }

  return {
    session,
    messages,
    streaming,
    status,
    error,
    setError,
    notice,
    setNotice,
    usage,
    doc,
    docMissing,
    mood,
    busy,
    pending,
    load,
    startTurn,
    retry,
    sendAnswer,
    askAboutPage,
    stop,
    setSubject,
    dispose,
  };
}

export type SessionController = ReturnType<typeof createSessionController>;
