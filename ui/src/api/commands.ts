// The command bindings: one typed function per native command, sending exactly the command's
// argument keys, plus the records they answer, the model stream functions (`streamChat`,
// `completeChat`) and the `vardel-used` window event. Screens call these, never `invoke`.
// Every command name appears here once, as the literal the native table matches.
import { Channel, invoke, invokeRaw } from "../bridge";
import type { MessageBody } from "../tutor/body";
import { storedPlan, type LessonPlan, type Phase } from "../tutor/protocol";

// ---------------------------------------------------------------------------------------------
// Records

export type ProviderKind = "anthropic" | "openai";

/** A model provider as the page sees it: keys never leave the native side, `has_key` says one is kept. */
export interface Provider {
  id: string;
  kind: ProviderKind | string;
  name: string;
  base_url: string;
  /** Empty when read; on save, empty keeps the stored key and "-" removes it. */
  api_key: string;
  has_key?: boolean;
}

export interface ModelRef {
  provider_id: string;
  model: string;
}

export interface Settings {
  providers: Provider[];
  teacher: ModelRef;
  vision: ModelRef;
  /** Model id to [input, output] price per million tokens. */
  prices: Record<string, [number, number]>;
  /** The tutor preferences, kept by the native side without reading them. */
  tutor: unknown;
}

/** The account server's account object, passed through; offline while the server is unreachable. */
export interface AccountRecord {
  email: string;
  name?: string;
  models?: string[];
  offline?: boolean;
  [member: string]: unknown;
}

/** Reply of sign-up and of the forgotten-password request; `dev_code` only from a development server. */
export interface CodeReply {
  dev_code?: string;
  [member: string]: unknown;
}

export interface Device {
  id: string;
  /** A platform word, a blank and the computer's name. */
  device: string;
  used_at: number;
  current: boolean;
}

export interface DeviceList {
  devices: Device[];
  [member: string]: unknown;
}

export type SessionMode = "teach" | "practice";

export interface Session {
  id: string;
  title: string;
  goal: string;
  mode: SessionMode;
  phase: Phase;
  /** Null when there is none (or when the stored text was not JSON). */
  plan: LessonPlan | null;
  created_at: number;
  updated_at: number;
  message_count: number;
  doc_id: string | null;
  subject: string | null;
}

/** The changes of a session update; an absent (or null) member keeps the stored value. */
export interface SessionPatch {
  title?: string;
  phase?: Phase;
  plan?: LessonPlan | null;
}

export type Role = "user" | "assistant";

export interface SessionMessage {
  id: string;
  session_id: string;
  role: Role;
  /** Null when the stored text was not JSON. */
  body: MessageBody | null;
  created_at: number;
}

export interface SessionDetail {
  session: Session;
  /** Oldest first. */
  messages: SessionMessage[];
}

export interface Node {
  id: string;
  label: string;
  statement: string;
  session_id: string | null;
  created_at: number;
}

/** A node as sent to `graph_upsert`: the native side keeps only id, label and statement. */
export type NodeInput = Pick<Node, "id" | "label" | "statement"> & Partial<Pick<Node, "session_id" | "created_at">>;

/** A premise link: `src` is the premise, `dst` the idea that rests on it. */
export interface Edge {
  src: string;
  dst: string;
}

export interface Graph {
  nodes: Node[];
  edges: Edge[];
}

export interface Card {
  node: Node;
  due: number;
  last_review: number;
  reps: number;
  lapses: number;
  /** Recall now, 0..1; null when not finite. */
  recall: number | null;
  /** Days that ratings 1 to 4 would schedule now. */
  intervals: [number, number, number, number];
  /** Statements of up to four ideas this one rests on. */
  premises: string[];
}

export interface ReviewStats {
  due: number;
  done_today: number;
  total: number;
  next_due: number | null;
}

export interface NodeDetail {
  card: Card | null;
  sessions: { id: string; title: string; goal: string }[];
  /** [session id, message id] of the reply that first taught the idea. */
  origin: [string, string] | null;
}

/** A [node id, recall] pair; recall is null when not finite. */
export type RecallEntry = [string, number | null];

/** Token counts of one model reply, as the stream's usage event gives them. */
export interface Usage {
  input: number;
  output: number;
  cache_read?: number;
  cache_write?: number;
}

export interface UsageSummary {
  session_cost: number;
  session_tokens: number;
  total_cost: number;
}

export interface UsageStats {
  total_cost: number;
  saved: number;
  prompt: number;
  cache_read: number;
  cache_write: number;
  calls: number;
  since: number | null;
}

export interface ActivityDay {
  /** Local date, YYYY-MM-DD. */
  day: string;
  reviews: number;
  messages: number;
}

export interface ActivityStats {
  /** Active days from `since` on, oldest first. */
  days: ActivityDay[];
  streak: number;
  best: number;
  today: boolean;
}

export interface OutlineEntry {
  title: string;
  /** 1-based. */
  page: number;
  depth: number;
}

export interface DocInput {
  title: string;
  file_name: string;
  /** The text of each page, page 1 first. */
  pages: string[];
  outline: OutlineEntry[];
}

export interface Document {
  id: string;
  title: string;
  file_name: string;
  pages: number;
  chars: number;
  outline: OutlineEntry[];
  created_at: number;
}

export interface Passage {
  page_start: number;
  page_end: number;
  text: string;
}

/** Snippets mark every matched word between U+0002 and U+0003. */
export interface SearchResults {
  sessions: { id: string; title: string; goal: string }[];
  messages: { id: string; session_id: string; session_title: string; role: Role; snippet: string }[];
  ideas: { id: string; label: string; statement: string }[];
  passages: { doc_id: string; doc_title: string; page: number; snippet: string }[];
}

export interface VoiceModel {
  bytes: number;
  id: string;
  installed: boolean;
}

export interface DictationModels {
  /** Description of the GPU dictation uses, or null without one. */
  gpu: string | null;
  models: VoiceModel[];
  recommended: string;
}

export type DictationEvent =
  { type: "level"; value: number } | { type: "partial"; text: string } | { type: "text"; text: string };

export type ChatPart =
  { type: "text"; text: string; cache?: boolean } | { type: "image"; media_type: string; data: string };

export interface ChatMessage {
  role: Role;
  content: ChatPart[];
}

export interface ChatRequest {
  provider_id: string;
  model: string;
  system?: string;
  /** Names a server-side prompt. */
  prompt?: unknown;
  messages: ChatMessage[];
  max_tokens?: number;
  cache_system?: boolean;
}

export type StreamEvent =
  | { type: "delta"; text: string }
  | { type: "usage"; input: number; output: number; cache_read: number; cache_write: number }
  | { type: "done" }
  | { type: "error"; message: string };

// ---------------------------------------------------------------------------------------------
// Settings, links, reminders

export const settingsGet = () => invoke<Settings>("settings_get");
export const settingsSave = (settings: Settings) => invoke<null>("settings_save", { settings });
export const openUrl = (url: string) => invoke<null>("open_url", { url });
export const remind = (title: string, body: string) => invoke<null>("remind", { title, body });

// ---------------------------------------------------------------------------------------------
// Account

export const accountGet = () => invoke<AccountRecord | null>("account_get");
export const accountSignup = (email: string, password: string, terms: string) =>
  invoke<CodeReply>("account_signup", { email, password, terms });
export const accountForgot = (email: string) => invoke<CodeReply>("account_forgot", { email });
export const accountVerify = (email: string, code: string, password?: string | null) =>
  invoke<AccountRecord | null>("account_verify", { email, code, password: password ?? null });
export const accountLogin = (email: string, password: string) =>
  invoke<AccountRecord | null>("account_login", { email, password });
export const accountChangePassword = (current: string, password: string) =>
  invoke<null>("account_change_password", { current, password });
/** Answers the account record as changed. */
export const accountSetName = (name: string) => invoke<AccountRecord>("account_set_name", { name });
export const accountDevices = () => invoke<DeviceList>("account_devices");
export const accountRevokeDevice = (id: string) => invoke<null>("account_revoke_device", { id });
export const accountDelete = (password: string) => invoke<null>("account_delete", { password });
export const accountLogout = () => invoke<null>("account_logout");

// ---------------------------------------------------------------------------------------------
// Sessions and messages

// A plan stored before its members' types were checked is read member by member, so that no
// screen ever meets a step whose label is a number.
const readSession = (s: Session): Session => ({ ...s, plan: storedPlan(s.plan) });

export const sessionsList = () => invoke<Session[]>("sessions_list").then((list) => list.map(readSession));
export const sessionCreate = (title: string, goal: string, mode: SessionMode, docId: string | null = null) =>
  invoke<Session>("session_create", { title, goal, mode, docId });
export const sessionGet = (id: string) =>
  invoke<SessionDetail>("session_get", { id }).then((d) => ({ ...d, session: readSession(d.session) }));
export const sessionUpdate = (id: string, patch: SessionPatch) => invoke<null>("session_update", { id, patch });
export const sessionDelete = (id: string) => invoke<null>("session_delete", { id });
export const sessionTrash = (id: string) => invoke<null>("session_trash", { id });
export const sessionRestore = (id: string) => invoke<null>("session_restore", { id });
export const sessionSetSubject = (id: string, subject: string | null) =>
  invoke<null>("session_set_subject", { id, subject });
/** Answers the path of the written file. */
export const exportSave = (name: string, content: string) => invoke<string>("export_save", { name, content });
export const messageAdd = (sessionId: string, role: Role, body: MessageBody) =>
  invoke<SessionMessage>("message_add", { sessionId, role, body });
export const messageUpdate = (id: string, body: MessageBody) => invoke<null>("message_update", { id, body });

// ---------------------------------------------------------------------------------------------
// Knowledge graph, reviews, usage

export const graphGet = () => invoke<Graph>("graph_get");
export const graphUpsert = (sessionId: string | null, nodes: NodeInput[], edges: Edge[]) =>
  invoke<null>("graph_upsert", { sessionId, nodes, edges });
/** Records one reply's tokens; the cache counts are 0 when the usage record has none. */
export const usageAdd = (sessionId: string | null, model: string, usage: Usage) =>
  invoke<UsageSummary>("usage_add", {
    sessionId,
    model,
    input: usage.input,
    output: usage.output,
    cacheRead: usage.cache_read ?? 0,
    cacheWrite: usage.cache_write ?? 0,
  });
export const reviewsDue = (until: number, limit = 50) => invoke<Card[]>("reviews_due", { until, limit });
export const reviewStats = (until: number, dayStart: number) =>
  invoke<ReviewStats>("review_stats", { until, dayStart });
/** Answers the new due time (Unix ms). */
export const reviewGrade = (nodeId: string, rating: 1 | 2 | 3 | 4) =>
  invoke<number>("review_grade", { nodeId, rating });
export const reviewCard = (nodeId: string) => invoke<Card | null>("review_card", { nodeId });
export const graphRecall = () => invoke<RecallEntry[]>("graph_recall");
export const nodeDetail = (id: string) => invoke<NodeDetail>("node_detail", { id });
/** With null, only `total_cost` is meaningful. */
export const usageSummary = (sessionId: string | null) => invoke<UsageSummary>("usage_summary", { sessionId });
export const usageStats = () => invoke<UsageStats>("usage_stats");

// ---------------------------------------------------------------------------------------------
// Dictation

export const dictationModels = () => invoke<DictationModels>("dictation_models");
/** Settles when the download has ended; `onProgress` receives the bytes received so far. */
export const dictationDownload = (id: string, onProgress: (bytes: number) => void) =>
  invoke<null>("dictation_download", { id, onProgress: new Channel<number>(onProgress) });
export const dictationRemove = (id: string) => invoke<null>("dictation_remove", { id });
/** Settles once the microphone has started. */
export const dictationStart = (
  model: string,
  language: string,
  hint: string,
  onEvent: (event: DictationEvent) => void,
) => invoke<null>("dictation_start", { model, language, hint, onEvent: new Channel<DictationEvent>(onEvent) });
/** Answers the final transcript. */
export const dictationStop = () => invoke<string>("dictation_stop");
export const dictationCancel = () => invoke<null>("dictation_cancel");

// ---------------------------------------------------------------------------------------------
// Documents

export const docCreate = (input: DocInput) => invoke<Document>("doc_create", { input });
/** Stores the PDF bytes of a document: the bytes are the request body, the id a header. */
export const docFilePut = (id: string, bytes: Uint8Array | ArrayBuffer) =>
  invokeRaw<null>("doc_file_put", bytes, { "x-doc-id": id });
/** Answers the raw PDF bytes. */
export const docFile = (id: string) => invoke<Uint8Array>("doc_file", { id });
export const docsList = () => invoke<Document[]>("docs_list");
export const docGet = (id: string) => invoke<Document | null>("doc_get", { id });
export const docRename = (id: string, title: string) => invoke<null>("doc_rename", { id, title });
export const docDelete = (id: string) => invoke<null>("doc_delete", { id });
export const docPages = (id: string, from: number, to: number) => invoke<Passage[]>("doc_pages", { id, from, to });
export const docSearch = (id: string, text: string, limit = 6) => invoke<Passage[]>("doc_search", { id, text, limit });

// ---------------------------------------------------------------------------------------------
// Search, activity, models

export const search = (text: string) => invoke<SearchResults>("search", { text });
export const activity = (offsetMin: number, today: string, since: string) =>
  invoke<ActivityStats>("activity", { offsetMin, today, since });
export const listModels = (providerId: string) => invoke<string[]>("list_models", { providerId });
export const llmCancel = (streamId: string) => invoke<null>("llm_cancel", { streamId });

// ---------------------------------------------------------------------------------------------
// Model stream

/** Raised on the window when a reply through the account's server provider has ended. */
export const VARDEL_USED = "vardel-used";

export interface ChatStream {
  /** The stream id; rejects when the stream could not start (the handler got the error too). */
  id: Promise<string>;
  /** Stops the stream once its id is known; never fails. */
  cancel: () => Promise<void>;
}

/** Streams one tutor request; every event goes to `onEvent` in the order sent. */
export function streamChat(request: ChatRequest, onEvent: (event: StreamEvent) => void): ChatStream {
  const byServer = request.provider_id === "vardel";
  const deliver = (event: StreamEvent) => {
    onEvent(event);
    // Each finished or failed reply may have changed what the account has left.
    if (byServer && event.type !== "delta" && event.type !== "usage") window.dispatchEvent(new Event(VARDEL_USED));
  };
  // The channel exists before the call: events may come before the id does.
  const channel = new Channel<StreamEvent>(deliver);
  const id = invoke<string>("llm_stream", { request, onEvent: channel });
  id.catch((err) => {
    channel.release();
    deliver({ type: "error", message: String(err) });
  });
  const cancel = async () => {
    try {
      await llmCancel(await id);
    } catch {
      // Nothing to stop, or it had already stopped.
    }
  };
  return { id, cancel };
}

export interface ChatResult {
  text: string;
  usage: Usage;
}

/** Runs a request to its end: all delta texts joined, and the last usage (zeros when none came). */
export function completeChat(request: ChatRequest): Promise<ChatResult> {
  return new Promise((resolve, reject) => {
    let text = "";
    let usage: Usage = { input: 0, output: 0 };
    streamChat(request, (event) => {
      switch (event.type) {
        case "delta":
          text += event.text;
          break;
        case "usage":
          usage = {
            input: event.input,
            output: event.output,
            cache_read: event.cache_read,
            cache_write: event.cache_write,
          };
          break;
        case "done":
          resolve({ text, usage });
          break;
        case "error":
          reject(event.message);
          break;
      }
    });
  });
}
