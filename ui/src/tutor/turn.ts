// One tutor turn: prepare the request from the stored conversation, stream the reply, record
// its tokens, store it, carry out its blocks (ideas into the graph, a plan or phase for the
// session) and read the pages it asked for into a hidden message. No DOM: the bindings, the
// settings and the display frame come in as dependencies, so every race can be played in tests.
import type * as Commands from "../api/commands";
import type {
  ChatStream,
  Edge,
  NodeInput,
  Session,
  SessionMessage,
  Settings,
  StreamEvent,
  Usage,
  UsageSummary,
} from "../api/commands";
import { readTutorPrefs } from "../api/tutorPrefs";
import { sourceBody, withInkTranscript, type AssistantBody, type UserBody } from "./body";
import {
  decodeTutorBlock,
  MAX_REPLY_IDEAS,
  parseTutorBlocksWith,
  replyBlocks,
  type BlockMatch,
  type LessonPlan,
  type Phase,
  type ReplySegment,
} from "./protocol";
import {
  EXCERPTS,
  buildAppContext,
  excerptQuery,
  imagePartFromDataUrl,
  inkRequest,
  sourceDocumentBlock,
  toModelMessages,
  tutorPrompt,
  tutorRequest,
} from "./request";

export type TurnCommands = Pick<
  typeof Commands,
  | "graphGet"
  | "graphUpsert"
  | "docGet"
  | "docSearch"
  | "docPages"
  | "messageAdd"
  | "messageUpdate"
  | "usageAdd"
  | "sessionUpdate"
>;

/** Hands a callback to the next display frame; `cancel` forgets it. */
export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export interface TurnDeps {
  cmd: TurnCommands;
  settings: () => Settings | null;
  streamChat: (request: Commands.ChatRequest, onEvent: (event: StreamEvent) => void) => ChatStream;
  completeChat: (request: Commands.ChatRequest) => Promise<Commands.ChatResult>;
  frame: FrameScheduler;
}

export interface TurnCallbacks {
  /** A progress text, or null to clear it. */
  onStatus: (text: string | null) => void;
  /** The whole reply text so far. */
  onDelta: (text: string) => void;
  onUsage: (summary: UsageSummary) => void;
  /** A learner message whose handwriting was transcribed, as now stored. */
  onTranscript?: (message: SessionMessage) => void;
}

export interface TurnOutcome {
  /** The stored reply. */
  message: SessionMessage;
  /** The session with the plan and phase after this turn. */
  session: Session;
  /** The hidden source message stored for a page request. */
  followUp: SessionMessage | null;
}

export interface TurnHandle {
  done: Promise<TurnOutcome>;
  /** Stops the turn: what arrived is stored and acted on, and no pages are read. */
  cancel: () => void;
}

export const STATUS = {
  ink: "Lendo sua escrita…",
  material: "Consultando o material…",
  thinking: "Pensando…",
} as const;

export const NO_SETTINGS = "Configurações não carregadas";
export const NO_TEACHER_MODEL = "Escolha um modelo professor em Configurações.";
export const INTERRUPTED = "(interrompido)";
/** A stream that ended without a word: a failed turn, never an empty reply stored as complete. */
export const EMPTY_REPLY = "O tutor não enviou resposta.";

const userBody = (m: SessionMessage): UserBody => (m.body as UserBody | null) ?? { text: "" };
const isSource = (m: SessionMessage) => m.role === "user" && userBody(m).source != null;

export function runTutorTurn(
  deps: TurnDeps,
  session: Session,
  messages: readonly SessionMessage[],
  cb: TurnCallbacks,
): TurnHandle {
  let stopped = false;
  let stream: ChatStream | undefined;
  let endWait: (() => void) | undefined;

  const cancel = () => {
    if (stopped) return;
    stopped = true;
    void stream?.cancel();
    endWait?.();
  };

  const done = (async (): Promise<TurnOutcome> => {
    const settings = deps.settings();
    if (!settings) throw NO_SETTINGS;
    const teacher = settings.teacher;
    if (!teacher?.model) throw NO_TEACHER_MODEL;

    const msgs = [...messages];
    let lastUser = msgs.length - 1;
    while (lastUser >= 0 && msgs[lastUser].role !== "user") lastUser--;
    if (lastUser >= 0) {
      const transcribed = await transcribeInk(deps, session, msgs[lastUser], cb);
      if (transcribed) msgs[lastUser] = transcribed;
    }

    const graph = await deps.cmd.graphGet();
    let sourceSection: string | undefined;
    if (session.doc_id !== null) {
      const doc = await deps.cmd.docGet(session.doc_id);
      if (doc) {
        cb.onStatus(STATUS.material);
        const passages = await deps.cmd
          .docSearch(session.doc_id, excerptQuery(session, msgs), EXCERPTS)
          .catch(() => []);
        sourceSection = sourceDocumentBlock(doc, passages);
      }
    }
    const request = tutorRequest(
      teacher,
      tutorPrompt(session, readTutorPrefs(settings)),
      toModelMessages(msgs, buildAppContext(session, graph, sourceSection)),
    );

    let text = "";
    let usage: Usage | undefined;
    let frame: number | undefined;
    const recordUsage = async () => {
      if (usage && (usage.input > 0 || usage.output > 0)) {
        cb.onUsage(await deps.cmd.usageAdd(session.id, teacher.model, usage));
      }
    };
    // A drawing of the text that fails must not fail the turn: the reply is still stored, and
    // the view draws it again, as plain text if need be.
    const show = (t: string) => {
      try {
        cb.onDelta(t);
      } catch {
        // nothing to undo
      }
    };
    try {
      if (!stopped) {
        cb.onStatus(STATUS.thinking);
        await new Promise<void>((resolve, reject) => {
          endWait = resolve;
          let first = true;
          stream = deps.streamChat(request, (event) => {
            // After a stop the text stays as it was at that moment.
            if (stopped) return;
            switch (event.type) {
              case "delta":
                if (first) {
                  first = false;
                  cb.onStatus(null);
                }
                text += event.text;
                frame ??= deps.frame.request(() => {
                  frame = undefined;
                  show(text);
                });
                break;
              case "usage":
                usage = event;
                break;
              case "done":
                if (text === "") reject(EMPTY_REPLY);
                else resolve();
                break;
              case "error":
                reject(event.message);
                break;
            }
          });
        });
      }
    } catch (failure) {
      // The provider charged for what it reported, even for a turn that fails: the count is
      // kept, and the turn still fails with its own text whatever the recording does.
      await recordUsage().catch(() => {});
      throw failure;
    } finally {
      if (frame !== undefined) deps.frame.cancel(frame);
      endWait = undefined;
    }
    const replyText = text === "" && stopped ? INTERRUPTED : text;
    // Reading the blocks is one pass that cannot fail; drawing comes after the reply is stored.
    const effects = replyEffects(replyText);
    // Stored first, marked while its effects are on their way: a kill before they are all
    // applied leaves the mark, and the next opening of the session applies them again.
    let message = await deps.cmd.messageAdd(
      session.id,
      "assistant",
      effects.any ? { text: replyText, effects: "pending" } : { text: replyText },
    );
    show(text);
    cb.onStatus(null);

    await recordUsage();
    const after = await applyReplyEffects(deps, session, effects);
    if (effects.any) message = await clearPendingMark(deps, message);
    const pages = effects.pages;

    let followUp: SessionMessage | null = null;
    if (pages && session.doc_id !== null && !stopped) {
      followUp = await readRequestedPages(deps, session, [...msgs, message], pages, cb);
    }
    return { message, session: after, followUp };
  })();

  return { done, cancel };
}

/** What a stored reply's blocks ask of other records. */
export interface ReplyEffects {
  /** Pages to read (the last read block wins). */
  pages?: number[];
  plan?: LessonPlan;
  /** The phase a phase block names (the last wins). */
  phase?: Phase;
  /** Every learned block with ideas, in order. */
  learned: { nodes: NodeInput[]; edges: Edge[] }[];
  /** Whether any of the ideas, plan or phase is there: what applying can change. */
  any: boolean;
}

/**
 * What a stored reply's blocks ask, reading only the blocks that can count: no question; of the
 * plans, phases and page requests, the last of each kind that reads (the last wins); the learned
 * blocks while the reply's bound of ideas leaves room (past it a block adds no idea).
 */
export function replyEffects(text: string): ReplyEffects {
  const out: ReplyEffects = { learned: [], any: false };
  const blocks = [...replyBlocks(text)];
  const lastOfKind = new Map<number, ReplySegment>();
  for (const kind of ["zq-plan", "zq-phase", "zq-read"]) {
    for (let i = blocks.length - 1; i >= 0; i--) {
      const segment = blocks[i].kind === kind ? decodeTutorBlock(kind, blocks[i].body) : undefined;
      if (segment) {
        lastOfKind.set(blocks[i].index, segment);
        break;
      }
    }
  }
  let room = MAX_REPLY_IDEAS;
  const read = (m: BlockMatch): ReplySegment | undefined => {
    if (m.kind !== "zq-learned") return lastOfKind.get(m.index);
    if (room <= 0) return undefined;
    const segment = decodeTutorBlock(m.kind, m.body);
    if (segment?.type === "learned") room -= segment.nodes.length;
    return segment;
  };
  for (const segment of parseTutorBlocksWith(text, false, read)) {
    if (segment.type === "read") out.pages = segment.pages;
    else if (segment.type === "plan") out.plan = segment.plan;
    else if (segment.type === "phase") out.phase = segment.phase;
    else if (segment.type === "learned" && segment.nodes.length > 0) {
      out.learned.push({
        nodes: segment.nodes.map(({ id, label, statement }) => ({ id, label, statement })),
        edges: segment.nodes.flatMap((n) => n.premises.map((src) => ({ src, dst: n.id }))),
      });
    }
  }
  out.any = out.plan !== undefined || out.phase !== undefined || out.learned.length > 0;
  return out;
}

/**
 * Carries out a reply's ideas, plan and phase on the session as it was before the reply, and
 * answers the session after them. Applying the same reply twice changes nothing more: ideas
 * are upserted, and the plan and phase are set to the same values again.
 */
export async function applyReplyEffects(deps: TurnDeps, session: Session, effects: ReplyEffects): Promise<Session> {
  for (const { nodes, edges } of effects.learned) await deps.cmd.graphUpsert(session.id, nodes, edges);
  const plan = effects.plan;
  let phase: Phase = effects.phase ?? session.phase;
  // A teaching session's first plan moves it out of probing on its own.
  if (plan && phase === session.phase && (phase === "probe" || phase === "plan") && session.mode === "teach") {
    phase = plan.nodes.some((n) => n.status === "current" || n.status === "done") ? "teach" : "plan";
  }
  if (plan || phase !== session.phase) {
    await deps.cmd.sessionUpdate(session.id, {
      ...(phase !== session.phase && { phase }),
      ...(plan && { plan }),
    });
  }
  return { ...session, plan: plan ?? session.plan, phase };
}

const hasPendingMark = (m: SessionMessage) =>
  m.role === "assistant" && (m.body as { effects?: unknown } | null)?.effects === "pending";

/** The reply as stored once its effects are applied: its mark removed. */
async function clearPendingMark(deps: TurnDeps, message: SessionMessage): Promise<SessionMessage> {
  const { effects: _, ...body } = message.body as AssistantBody;
  await deps.cmd.messageUpdate(message.id, body);
  return { ...message, body };
}

/**
 * Applies again the effects of the replies still marked as pending (the app ended between
 * storing a reply and carrying it out), oldest first: the session and messages afterwards.
 */
export async function applyPendingReplies(
  deps: TurnDeps,
  session: Session,
  messages: readonly SessionMessage[],
): Promise<{ session: Session; messages: SessionMessage[] }> {
  let s = session;
  const out = [...messages];
  for (let i = 0; i < out.length; i++) {
    const m = out[i];
    if (!hasPendingMark(m)) continue;
    s = await applyReplyEffects(deps, s, replyEffects((m.body as AssistantBody).text ?? ""));
    out[i] = await clearPendingMark(deps, m);
  }
  return { session: s, messages: out };
}

/**
 * Transcribes the handwriting of a learner message with the vision model, when one is set:
 * the message as stored with its transcript, or null when nothing was done.
 */
export async function transcribeInk(
  deps: TurnDeps,
  session: Session,
  message: SessionMessage,
  cb: TurnCallbacks,
): Promise<SessionMessage | null> {
  const vision = deps.settings()?.vision;
  const body = userBody(message);
  if (!vision?.model || typeof body.ink !== "string" || body.inkTranscript != null) return null;
  const image = imagePartFromDataUrl(body.ink);
  if (!image) return null;
  cb.onStatus(STATUS.ink);
  const result = await deps.completeChat(inkRequest(vision, image));
  const updated = withInkTranscript(body, result.text);
  await deps.cmd.messageUpdate(message.id, updated);
  const stored = { ...message, body: updated };
  cb.onTranscript?.(stored);
  cb.onUsage(await deps.cmd.usageAdd(session.id, vision.model, result.usage));
  return stored;
}

/** Reads with page texts per learner turn; later requests get the limit text. */
export const READ_LIMIT = 3;

/** An ascending page list as runs of consecutive pages, [first, last]. */
export function pageRuns(pages: readonly number[]): [number, number][] {
  const runs: [number, number][] = [];
  for (const p of pages) {
    const last = runs[runs.length - 1];
    if (last && p === last[1] + 1) last[1] = p;
    else runs.push([p, p]);
  }
  return runs;
}

/** "3–5, 8". */
export const runsText = (runs: readonly [number, number][]) =>
  runs.map(([a, b]) => (a === b ? `${a}` : `${a}–${b}`)).join(", ");

/** The source messages stored since the learner's last own message. */
export function learnerTurnSources(messages: readonly SessionMessage[]): SessionMessage[] {
  const found: SessionMessage[] = [];
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role !== "user") continue;
    if (!isSource(m)) break;
    found.push(m);
  }
  return found;
}

/**
 * Reads requested pages of the session's document into a hidden source message (or stores the
 * note that they are already above, or that this learner turn has read enough).
 */
export async function readRequestedPages(
  deps: TurnDeps,
  session: Session,
  messages: readonly SessionMessage[],
  requested: readonly number[],
  cb: TurnCallbacks,
): Promise<SessionMessage> {
  // Only whole page numbers, ascending, once each.
  const pages = [...new Set(requested.filter((p) => Number.isSafeInteger(p) && p > 0))].sort((a, b) => a - b);
  if (pages.length === 0) throw "no page to read";
  const earlier = learnerTurnSources(messages);
  const seen = new Set(earlier.flatMap((m) => userBody(m).source?.pages ?? []));
  let text: string;
  if (pages.every((p) => seen.has(p))) {
    text = `[source] Pages ${pages.join(", ")} are already above in this conversation. Use them and answer the learner now.`;
  } else if (earlier.length >= READ_LIMIT) {
    text = "[source] Read limit reached for this turn. Answer the learner now with what you have read.";
  } else {
    text = await pagesText(deps, session.doc_id!, pages, cb);
  }
  return deps.cmd.messageAdd(session.id, "user", sourceBody(text, pages));
}

const NO_PAGE_TEXT = "(no extractable text on this page: it may be an image or a scan)";

async function pagesText(deps: TurnDeps, docId: string, pages: number[], cb: TurnCallbacks): Promise<string> {
  const runs = pageRuns(pages);
  cb.onStatus(`Lendo p. ${runsText(runs)}…`);
  try {
    const doc = await deps.cmd.docGet(docId);
    // Pages past the end are not asked for: they are reported missing below.
    const within = doc
      ? runs.map(([a, b]): [number, number] => [a, Math.min(b, doc.pages)]).filter(([a, b]) => a <= b)
      : runs;
    const read = (await Promise.all(within.map(([a, b]) => deps.cmd.docPages(docId, a, b)))).flat();
    const wanted = new Set(pages);
    const returned = read.filter((p) => wanted.has(p.page_start));
    const blocks = returned.map((p) => `[p. ${p.page_start}]\n${p.text.trim() === "" ? NO_PAGE_TEXT : p.text.trim()}`);
    const got = new Set(returned.map((p) => p.page_start));
    const missing = pages.filter((p) => !got.has(p));
    const parts = [`[source] Text of the requested pages of "${doc?.title ?? "the document"}":`, ...blocks];
    if (missing.length > 0) {
      parts.push(`[source] Pages ${missing.join(", ")} do not exist; the document has ${doc?.pages ?? "?"} pages.`);
    }
    return parts.join("\n\n");
  } finally {
    // The read is over either way: a page question's turn must be able to start.
    cb.onStatus(null);
  }
}
