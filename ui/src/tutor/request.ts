// Tutor requests: the prompt references naming the server's prompts, the conversation rewritten
// for the model (history tags, page texts, the handwriting image) and the application-context
// block that closes the last learner message. Pure: the caller fetches graph, document and
// passages. Everything written here for the model is English.
import type {
  ChatMessage,
  ChatPart,
  ChatRequest,
  Document as StudyDocument,
  Graph,
  ModelRef,
  Passage,
  Session,
  SessionMessage,
} from "../api/commands";
import type { TutorPrefs } from "../api/tutorPrefs";
import type { AssistantBody, UserBody } from "./body";

/** The account's own provider: the only one whose prompts live on the server. */
export const SERVER_PROVIDER = "vardel";

export type TutorPromptPrefs = Pick<TutorPrefs, "level" | "style" | "length" | "language" | "about">;

/** Names a prompt kept on the server; the native side passes it through unchanged. */
export type PromptRef =
  | { id: "tutor"; mode: Session["mode"]; source: boolean; tutor: TutorPromptPrefs }
  | { id: "ink" }
  | { id: "review-ask" | "review-grade"; language: string };

export const NOT_SERVER_PROVIDER = "Entre na sua conta Vardel para conversar com o tutor.";

/** The request's `system` and `prompt`; throws the sign-in text for any other provider. */
export function resolvePrompt(providerId: string, ref: PromptRef): { system: string; prompt: PromptRef } {
  if (providerId !== SERVER_PROVIDER) throw NOT_SERVER_PROVIDER;
  return { system: "", prompt: ref };
}

/** The preferences the tutor prompt takes, in the order it takes them (`area` stays here). */
export function tutorPromptPrefs(prefs: TutorPrefs): TutorPromptPrefs {
  return { level: prefs.level, style: prefs.style, length: prefs.length, language: prefs.language, about: prefs.about };
}

export function tutorPrompt(session: Session, prefs: TutorPrefs): PromptRef {
  return { id: "tutor", mode: session.mode, source: session.doc_id !== null, tutor: tutorPromptPrefs(prefs) };
}

export const TUTOR_MAX_TOKENS = 8192;
export const INK_MAX_TOKENS = 6000;
export const REVIEW_MAX_TOKENS = { "review-ask": 2000, "review-grade": 3000 } as const;

/** A tutor turn's request: the prefix of the conversation is cached with the server's prompt. */
export function tutorRequest(teacher: ModelRef, ref: PromptRef, messages: ChatMessage[]): ChatRequest {
  const { system, prompt } = resolvePrompt(teacher.provider_id, ref);
  return {
    provider_id: teacher.provider_id,
    model: teacher.model,
    system,
    prompt,
    messages,
    max_tokens: TUTOR_MAX_TOKENS,
    cache_system: true,
  };
}

/** Transcribing handwriting: the picture is the whole message. */
export function inkRequest(vision: ModelRef, image: ChatPart): ChatRequest {
  const { system, prompt } = resolvePrompt(vision.provider_id, { id: "ink" });
  return {
    provider_id: vision.provider_id,
    model: vision.model,
    system,
    prompt,
    messages: [{ role: "user", content: [image] }],
    max_tokens: INK_MAX_TOKENS,
  };
}

/** Asking or grading a review question: one text, in the learner's chosen language. */
export function reviewRequest(
  kind: "review-ask" | "review-grade",
  teacher: ModelRef,
  prefs: TutorPrefs,
  text: string,
): ChatRequest {
  const { system, prompt } = resolvePrompt(teacher.provider_id, { id: kind, language: prefs.language });
  return {
    provider_id: teacher.provider_id,
    model: teacher.model,
    system,
    prompt,
    messages: [{ role: "user", content: [{ type: "text", text }] }],
    max_tokens: REVIEW_MAX_TOKENS[kind],
  };
}

// ---------------------------------------------------------------------------------------------
// The conversation

const isBlank = (s: string | undefined | null) => typeof s !== "string" || s.trim() === "";
const present = (v: unknown) => v !== undefined && v !== null;

/** The body of a stored learner message, as far as the model needs it. */
const userBody = (m: SessionMessage): UserBody => (m.body as UserBody | null) ?? { text: "" };
const isSource = (m: SessionMessage) => m.role === "user" && present(userBody(m).source);
const hasInk = (m: SessionMessage) => m.role === "user" && typeof userBody(m).ink === "string";
const hasTranscript = (b: UserBody) => !isBlank(b.inkTranscript);

/** A learner message as the model reads it: the text with English tags for what it carries. */
export function userTurnText(body: UserBody): string {
  if (present(body.source)) return body.text ?? "";
  const lines: string[] = [];
  const choice = body.choice;
  if (present(choice)) {
    lines.push(`[answer] option ${choice!.index + 1}`);
    if (!present(choice!.correct)) {
      lines.push(
        choice!.survey
          ? "[self-report] not graded"
          : "[not auto-graded] your question had no answer key: tell the learner whether this option is right before going on",
      );
    } else if (choice!.correct) {
      lines.push("[auto-graded] correct");
    } else {
      lines.push(`[auto-graded] incorrect (correct is option ${(choice!.correctIndex ?? 0) + 1})`);
    }
  }
  if (present(body.page)) {
    lines.push(`[about p. ${body.page}] asked while looking at this page of the document; its text follows.`);
  }
  if (!isBlank(body.text)) lines.push(present(choice) ? `[comment] ${body.text}` : body.text);
  if (present(body.confidence)) lines.push(`[confidence] ${body.confidence}/100`);
  if (!isBlank(body.thinking)) lines.push(`[thinking] ${body.thinking}`);
  if (present(body.ink)) {
    lines.push(
      hasTranscript(body)
        ? `[ink] transcript of handwritten work:\n${body.inkTranscript}`
        : "[ink] handwritten work attached",
    );
  }
  return lines.length > 0 ? lines.join("\n") : "(empty)";
}

const DATA_URL = /^data:([^;,]+);base64,(.+)$/s;

/** The image part of a Base64 data URL; nothing for any other value. */
export function imagePartFromDataUrl(value: unknown): ChatPart | undefined {
  const m = typeof value === "string" ? DATA_URL.exec(value) : null;
  return m ? { type: "image", media_type: m[1], data: m[2] } : undefined;
}

/** How many source messages keep their page texts: older ones shrink to a note. */
const FULL_SOURCES = 2;

/**
 * The stored conversation (oldest first, hidden messages included) as model messages: learner
 * messages in a row become one, only the last handwriting travels as a picture, and the context,
 * when given, closes the last message if it is the learner's.
 */
export function toModelMessages(messages: readonly SessionMessage[], context?: string): ChatMessage[] {
  let lastInk = -1;
  const sources: number[] = [];
  messages.forEach((m, i) => {
    if (hasInk(m)) lastInk = i;
    if (isSource(m)) sources.push(i);
  });
  const fullSources = new Set(sources.slice(-FULL_SOURCES));

  const out: ChatMessage[] = [];
  messages.forEach((m, i) => {
    if (m.role === "assistant") {
      const text = (m.body as AssistantBody | null)?.text;
      if (typeof text === "string" && text !== "") out.push({ role: "assistant", content: [{ type: "text", text }] });
      return;
    }
    const body = userBody(m);
    const parts: ChatPart[] = [];
    if (isSource(m) && !fullSources.has(i)) {
      const pages = body.source?.pages ?? [];
      parts.push({
        type: "text",
        text: `[source] pages ${pages.join(", ")} were read earlier; request them again with zq-read if you need the exact text.`,
      });
    } else {
      parts.push({ type: "text", text: userTurnText(body) });
    }
    if (i === lastInk && !hasTranscript(body)) {
      const image = imagePartFromDataUrl(body.ink);
      if (image) parts.push(image);
    }
    const previous = out[out.length - 1];
    if (previous?.role === "user") previous.content.push(...parts);
    else out.push({ role: "user", content: parts });
  });

  const last = out[out.length - 1];
  if (context !== undefined && last?.role === "user") {
    // Everything up to here is the same on the next turn: the server may serve it from its cache.
    const lastText = [...last.content].reverse().find((p) => p.type === "text");
    if (lastText?.type === "text") lastText.cache = true;
    last.content.push({ type: "text", text: context });
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The application-context block

/** Lower-case words of three or more letters or digits, accents folded. */
export function keywordSet(text: string): Set<string> {
  const words = text
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .split(/[^a-z0-9]+/);
  return new Set(words.filter((w) => w.length >= 3));
}

export const GRAPH_LINES = 80;
export const EMPTY_GRAPH = "(empty: this is the learner's first session)";

/** The learner's ideas closest to the goal first, then the newest: one line each. */
export function graphLines(graph: Graph, goal: string, limit = GRAPH_LINES): string {
  if (graph.nodes.length === 0) return EMPTY_GRAPH;
  const goalWords = keywordSet(goal);
  const scored = graph.nodes.map((node, order) => {
    let score = 0;
    for (const w of keywordSet(`${node.label} ${node.statement}`)) if (goalWords.has(w)) score++;
    return { node, score, time: node.created_at ?? 0, order };
  });
  scored.sort((a, b) => b.score - a.score || b.time - a.time || a.order - b.order);
  return scored
    .slice(0, limit)
    .map(({ node }) => `- ${node.id}: ${node.statement}`)
    .join("\n");
}

export const OUTLINE_ENTRIES = 200;
export const EXCERPTS = 6;

// Outline depths come from the PDF: anything odd counts as the top level.
const indent = (depth: number) => "  ".repeat(Number.isSafeInteger(depth) && depth > 0 ? Math.min(depth, 32) : 0);

/** The session's document: title, outline and the passages found for this turn. */
export function sourceDocumentBlock(doc: StudyDocument, passages: readonly Passage[]): string {
  const outline =
    doc.outline.length > 0
      ? doc.outline
          .slice(0, OUTLINE_ENTRIES)
          .map((e) => `${indent(e.depth)}- ${e.title} (p. ${e.page})`)
          .join("\n")
      : "(the PDF has no outline; read early pages to find the table of contents)";
  const excerpts =
    passages.length > 0
      ? passages
          .slice(0, EXCERPTS)
          .map((p) => {
            const label = p.page_start === p.page_end ? `[p. ${p.page_start}]` : `[pp. ${p.page_start}-${p.page_end}]`;
            return `${label}\n${p.text}`;
          })
          .join("\n\n---\n\n")
      : "(no excerpt matched this turn)";
  return [
    "SOURCE DOCUMENT",
    `Title: ${doc.title} (${doc.pages} pages)`,
    "",
    "OUTLINE",
    outline,
    "",
    "RELEVANT EXCERPTS",
    excerpts,
  ].join("\n");
}

/** The text to search the document with: where the lesson is now. */
export function excerptQuery(session: Session, messages: readonly SessionMessage[]): string {
  const parts: string[] = [session.goal];
  for (const node of session.plan?.nodes ?? []) {
    if (node.status === "current" && typeof node.label === "string") parts.push(node.label);
  }
  const learner = [...messages].reverse().find((m) => m.role === "user" && !isSource(m));
  if (learner) parts.push(userBody(learner).text ?? "");
  const reply = [...messages].reverse().find((m) => m.role === "assistant");
  const replyText = (reply?.body as AssistantBody | null)?.text;
  if (typeof replyText === "string") {
    const prose = replyText.replace(/```[\s\S]*?```/g, "");
    parts.push(Array.from(prose).slice(-500).join(""));
  }
  return parts.filter((p) => typeof p === "string" && p.trim() !== "").join(" ");
}

/** The block of what the tutor must know this turn, closing the last learner message. */
export function buildAppContext(session: Session, graph: Graph, sourceSection?: string): string {
  const sections = [
    "[app context]",
    `LEARNER GOAL\n${session.goal}`,
    `CURRENT PHASE\n${session.phase}`,
    session.plan ? `CURRENT PLAN\n${JSON.stringify(session.plan)}` : "",
    `KNOWLEDGE GRAPH (propositions the learner has already been taught)\n${graphLines(graph, session.goal)}`,
    sourceSection ?? "",
    "[end of app context]",
  ];
  return sections.filter((s) => s !== "").join("\n\n");
}
