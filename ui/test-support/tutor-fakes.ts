// Test doubles for the turn runner and the session controller: bindings over an in-memory
// conversation, streams the test plays event by event, a display frame the test flushes and
// a clock the test moves. Kept outside src/: it imports vitest and never ships.
import { vi } from "vitest";
import type {
  ChatRequest,
  Document as StudyDocument,
  Graph,
  Passage,
  Session,
  SessionMessage,
  Settings,
  StreamEvent,
  UsageSummary,
} from "../src/api/commands";
import type { MessageBody, UserBody } from "../src/tutor/body";
import type { SessionDeps } from "../src/tutor/controller";

export const settingsFixture = (over: Partial<Settings> = {}): Settings => ({
  providers: [],
  teacher: { provider_id: "vardel", model: "claude-haiku-5-5" },
  vision: { provider_id: "", model: "" },
  prices: {},
  tutor: {},
  ...over,
});

export interface FakeStream {
  request: ChatRequest;
  emit: (...events: StreamEvent[]) => void;
  cancelled: boolean;
}

export const SUMMARY: UsageSummary = { session_cost: 0.01, session_tokens: 15, total_cost: 0.5 };

/** A text delta, a usage event and done: a whole reply in one go. */
export const whole = (text: string): StreamEvent[] => [
  { type: "delta", text },
  { type: "usage", input: 10, output: 5, cache_read: 0, cache_write: 0 },
  { type: "done" },
];

export function fakeDeps(
  opts: {
    settings?: Settings | null;
    graph?: Graph;
    doc?: StudyDocument | null;
    pageText?: (page: number) => string;
    /** Replies played in order by the streams as they start; a stream without one waits for the test. */
    replies?: StreamEvent[][];
  } = {},
) {
  let seq = 0;
  let now = 1_000_000;
  const log: string[] = [];
  const streams: FakeStream[] = [];
  const frames = new Map<number, () => void>();
  let frameSeq = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const replies = [...(opts.replies ?? [])];
  const stored: SessionMessage[] = [];

  const cmd = {
    graphGet: vi.fn(async () => {
      log.push("graph_get");
      return opts.graph ?? { nodes: [], edges: [] };
    }),
    graphUpsert: vi.fn(async (..._args: unknown[]) => {
      log.push("graph_upsert");
      return null;
    }),
    docGet: vi.fn(async (_id: string) => {
      log.push("doc_get");
      return opts.doc ?? null;
    }),
    docSearch: vi.fn(async (..._args: unknown[]): Promise<Passage[]> => {
      log.push("doc_search");
      return [];
    }),
    docPages: vi.fn(async (_id: string, from: number, to: number): Promise<Passage[]> => {
      log.push(`doc_pages ${from}-${to}`);
      const last = Math.min(to, opts.doc?.pages ?? 0);
      const out: Passage[] = [];
      for (let p = from; p <= last; p++)
        out.push({ page_start: p, page_end: p, text: opts.pageText?.(p) ?? `texto ${p}` });
      return out;
    }),
    messageAdd: vi.fn(async (sessionId: string, role: "user" | "assistant", body: MessageBody) => {
      log.push(`message_add ${role}`);
      const m: SessionMessage = { id: `r${++seq}`, session_id: sessionId, role, body, created_at: now };
      stored.push(m);
      return m;
    }),
    messageUpdate: vi.fn(async (..._args: unknown[]) => {
      log.push("message_update");
      return null;
    }),
    usageAdd: vi.fn(async (..._args: unknown[]) => {
      log.push("usage_add");
      return SUMMARY;
    }),
    sessionUpdate: vi.fn(async (..._args: unknown[]) => {
      log.push("session_update");
      return null;
    }),
    sessionGet: vi.fn(async (_id: string): Promise<{ session: Session; messages: SessionMessage[] }> => {
      throw "session not found";
    }),
    usageSummary: vi.fn(async (_id: string | null) => SUMMARY),
    sessionSetSubject: vi.fn(async (..._args: unknown[]) => null),
  };

  const deps: SessionDeps = {
    cmd,
    settings: () => (opts.settings === undefined ? settingsFixture() : opts.settings),
    streamChat: (request, onEvent) => {
      log.push("stream");
      const s: FakeStream = { request, emit: (...events) => events.forEach(onEvent), cancelled: false };
      streams.push(s);
      const scripted = replies.shift();
      // Played after the caller has its handle, as channel events would come.
      if (scripted) queueMicrotask(() => s.emit(...scripted));
      return {
        id: Promise.resolve(`stream-${streams.length}`),
        cancel: async () => {
          s.cancelled = true;
        },
      };
    },
    completeChat: vi.fn(async (_request: ChatRequest) => ({ text: " x = 2 ", usage: { input: 3, output: 2 } })),
    frame: {
      request: (fn) => {
        frames.set(++frameSeq, fn);
        return frameSeq;
      },
      cancel: (h) => frames.delete(h),
    },
    clock: {
      now: () => now,
      setTimeout: (fn, ms) => {
        timers.set(++frameSeq, { at: now + ms, fn });
        return frameSeq;
      },
      clearTimeout: (h) => timers.delete(h as number),
    },
    reloadAll: vi.fn(async () => {}),
  };

  return {
    deps,
    cmd,
    log,
    streams,
    stored,
    /** Runs the callbacks waiting for the next display frame. */
    flushFrame() {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((fn) => fn());
    },
    advance(ms: number) {
      now += ms;
      for (const [h, t] of [...timers]) {
        if (t.at <= now) {
          timers.delete(h);
          t.fn();
        }
      }
    },
  };
}

/** Lets every pending promise callback run. */
export const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

// Records of a conversation.

export const session = (over: Partial<Session> = {}): Session => ({
  id: "s1",
  title: "Limites",
  goal: "limites",
  mode: "teach",
  phase: "probe",
  plan: null,
  created_at: 1,
  updated_at: 1,
  message_count: 0,
  doc_id: null,
  subject: null,
  ...over,
});

let seq = 0;
export const user = (body: Partial<UserBody> | string): SessionMessage => ({
  id: `m${++seq}`,
  session_id: "s1",
  role: "user",
  body: typeof body === "string" ? { text: body } : { text: "", ...body },
  created_at: seq,
});
export const reply = (text: string): SessionMessage => ({
  id: `m${++seq}`,
  session_id: "s1",
  role: "assistant",
  body: { text },
  created_at: seq,
});
export const source = (pages: number[], text = `pages ${pages}`) => user({ text, hidden: true, source: { pages } });
