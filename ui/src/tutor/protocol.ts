// The tutor reply protocol: how a reply text is cut into Markdown and the fenced `zq-` blocks
// (question, plan, learned ideas, phase, page request), what each block must hold to count,
// and how idea ids are normalised. Pure: no DOM, no bindings.

export type Phase = "probe" | "plan" | "teach" | "practice" | "done";

export interface TutorQuestion {
  kind: "choice" | "ink" | "open";
  prompt: string;
  options?: string[];
  /** 0-based index of the right option; absent without an answer key. */
  answer?: number;
  survey: boolean;
}

/** One step of a lesson plan: only the members the page reads are kept. */
export interface PlanNode {
  id: string;
  label?: string;
  status?: "known" | "todo" | "current" | "done" | string;
  deps?: string[];
}

export interface LessonPlan {
  goal: string;
  nodes: PlanNode[];
  /** Steps past `MAX_PLAN_STEPS` that the tutor gave and the plan leaves out; absent when none. */
  omitted?: number;
}

export interface LearnedIdea {
  id: string;
  label: string;
  statement: string;
  premises: string[];
}

/** What a learned block gave past its bounds and leaves out of the graph. */
export interface LeftOut {
  ideas: number;
  premises: number;
}

export type ReplySegment =
  | { type: "md"; text: string }
  | { type: "question"; question: TutorQuestion }
  | { type: "plan"; plan: LessonPlan }
  | { type: "learned"; nodes: LearnedIdea[]; omitted?: LeftOut }
  | { type: "phase"; phase: Phase }
  | { type: "read"; pages: number[] };

export const PHASES: readonly Phase[] = ["probe", "plan", "teach", "practice", "done"];

/** The phase names the learner sees. */
export const PHASE_LABELS: Record<Phase, string> = {
  probe: "Diagnóstico",
  plan: "Planejando",
  teach: "Ensinando",
  practice: "Prática",
  done: "Concluído",
};

/** The most pages one read request may ask for. */
export const MAX_READ_PAGES = 6;

// What one block may carry. A block is acted on (stored, sent back to the tutor, drawn at every
// opening), so what it holds is bounded before that: the steps, ideas and links past a bound are
// left out and counted, and a text past its bound is cut, "…" standing for the rest. An honest
// tutor stays far below each: a plan has 5 to 30 steps, a reply teaches 1 to 5 ideas (a closing
// summary a few dozen), a step or an idea rests on 1 to 4 others, a label is a few words, a
// statement a few sentences (200 to 600 characters), a question prompt a paragraph or two.

/**
 * Characters of a block body that is read at all; a longer body is dropped like one that is
 * not valid. Reading JSON takes some 15 to 35 ms per megabyte (a plan of 100,000 steps, 6.5 MB,
 * in 90 to 230 ms on a loaded machine): an honest block is a few kilobytes, and a plan of
 * 100,000 steps is still read, to be cut and counted.
 */
export const MAX_BLOCK_CHARS = 8 << 20;
/** Steps of one plan: as many as the lesson map draws. */
export const MAX_PLAN_STEPS = 200;
/** Ideas of one learned block. */
export const MAX_BLOCK_IDEAS = 100;
/** Ideas of all a reply's learned blocks together: many blocks are no way around the bound. */
export const MAX_REPLY_IDEAS = 2 * MAX_BLOCK_IDEAS;
/** The steps one step depends on, and the premises of one idea. */
export const MAX_LINKS = 50;
/** Characters of an id, a label, a status, a dependency or a premise. */
export const MAX_NAME_CHARS = 200;
/** Characters of a plan's goal. */
export const MAX_GOAL_CHARS = 1000;
/** Characters of an idea's statement and of a question's option. */
export const MAX_STATEMENT_CHARS = 4000;
/** Characters of a question's prompt. */
export const MAX_PROMPT_CHARS = 64 * 1024;

/** Where to cut `text` at `at` or just before it: never between the halves of a character. */
export const cutPoint = (text: string, at: number) => (/[\uD800-\uDBFF]/.test(text[at - 1]) ? at - 1 : at);

/** A text cut to `max` characters, "…" standing for the rest; never between the halves of a character. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  return text.slice(0, cutPoint(text, max - 1)) + "…";
}

const FENCE = "```";
// The kind is lower-case letters only: a kind with an upper-case letter is no block at all,
// rather than a shorter kind followed by ignored text.
const KIND = /^zq-[a-z]+(?![A-Za-z])/;

export interface BlockMatch {
  index: number;
  end: number;
  kind: string;
  body: string;
}

/**
 * The blocks of a reply, left to right without overlap: a fence with its kind, the rest of
 * that line, then the body up to the next fence. One pass: each search starts where the last
 * one ended, and a search that finds no line end or no closing fence ends the walk, since no
 * later block could have one either.
 */
export function* replyBlocks(text: string): Generator<BlockMatch> {
  let from = 0;
  for (;;) {
    const index = text.indexOf(FENCE + "zq-", from);
    if (index < 0) return;
    const kind = KIND.exec(text.slice(index + 3, index + 3 + 64))?.[0];
    if (!kind) {
      from = index + 1;
      continue;
    }
    const eol = text.indexOf("\n", index + 3 + kind.length);
    if (eol < 0) return;
    const close = text.indexOf(FENCE, eol + 1);
    if (close < 0) return;
    yield { index, end: close + 3, kind, body: text.slice(eol + 1, close) };
    from = close + 3;
  }
}

/** A reply's text with its blocks taken out: what may be shown of it as plain text. */
export function replyProse(text: string): string {
  let out = "";
  let last = 0;
  for (const m of replyBlocks(text)) {
    out += text.slice(last, m.index);
    last = m.end;
  }
  return out + text.slice(last);
}

// A page request written as bare JSON, possibly inside tool-call markup, instead of a block.
const BARE_READ = /\{\s*"pages"\s*:\s*\[[\d,\s]*\]\s*\}/;
const MARKUP_LEFTOVERS = /```|zq-read|invoke|antml|function_calls|parameter|[<>:/"=]|\s/g;

const hasVisibleText = (s: string) => /\S/.test(s);

/** Cuts a reply into Markdown and decoded blocks, in reply order. */
export function parseTutorBlocks(text: string, streaming: boolean): ReplySegment[] {
  return parseTutorBlocksWith(text, streaming, (m) => decodeTutorBlock(m.kind, m.body));
}

/** `parseTutorBlocks` with each block read by `decodeBlock` (nothing: the block is dropped). */
export function parseTutorBlocksWith(
  text: string,
  streaming: boolean,
  decodeBlock: (block: BlockMatch) => ReplySegment | undefined,
): ReplySegment[] {
  return withinReplyBounds(cutReply(text, streaming, decodeBlock));
}

/** The learned blocks past the reply's first `MAX_REPLY_IDEAS` ideas keep none, and count them. */
function withinReplyBounds(segments: ReplySegment[]): ReplySegment[] {
  let room = MAX_REPLY_IDEAS;
  return segments.map((s) => {
    if (s.type !== "learned") return s;
    const kept = s.nodes.slice(0, room);
    room -= kept.length;
    if (kept.length === s.nodes.length) return s;
    const omitted = s.omitted ?? { ideas: 0, premises: 0 };
    return { ...s, nodes: kept, omitted: { ...omitted, ideas: omitted.ideas + s.nodes.length - kept.length } };
  });
}

/** `parseTutorBlocks` with the blocks read by `decodeBlock`. */
function cutReply(
  text: string,
  streaming: boolean,
  decodeBlock: (block: BlockMatch) => ReplySegment | undefined,
): ReplySegment[] {
  if (!streaming) {
    const bare = bareRead(text);
    if (bare) return [bare];
  }
  const segments: ReplySegment[] = [];
  let last = 0;
  for (const m of replyBlocks(text)) {
    const before = text.slice(last, m.index);
    if (hasVisibleText(before)) segments.push({ type: "md", text: before });
    const block = decodeBlock(m);
    if (block) segments.push(block);
    last = m.end;
  }
  let tail = text.slice(last);
  if (streaming) {
    // An unfinished block is never shown half-written.
    const open = tail.indexOf(FENCE + "zq-");
    if (open >= 0) tail = tail.slice(0, open);
  }
  if (hasVisibleText(tail)) segments.push({ type: "md", text: tail });
  return questionLast(segments);
}

function bareRead(text: string): ReplySegment | undefined {
  const m = BARE_READ.exec(text);
  if (!m) return undefined;
  const rest = (text.slice(0, m.index) + text.slice(m.index + m[0].length)).replace(MARKUP_LEFTOVERS, "");
  if (rest !== "") return undefined;
  const read = decodeTutorBlock("zq-read", m[0]);
  return read?.type === "read" ? read : undefined;
}

// The question card comes after the chips of a plan, ideas or phase given with it, unless
// Markdown follows the question.
function questionLast(segments: ReplySegment[]): ReplySegment[] {
  const q = segments.findIndex((s) => s.type === "question");
  if (q < 0 || q === segments.length - 1) return segments;
  if (segments.slice(q + 1).some((s) => s.type === "md")) return segments;
  return [...segments.slice(0, q), ...segments.slice(q + 1), segments[q]];
}

type Json = Record<string, unknown>;

function asObject(v: unknown): Json | undefined {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Json) : undefined;
}

// A member of the wrong type. It removes its whole block (a block is all or nothing, so no plan
// or idea half-read reaches the store); only the item rules below drop one step or idea.
const WRONG_TYPE = new Error("a block member of the wrong type");
const wrongType = (): never => {
  throw WRONG_TYPE;
};

const absent = (v: unknown): v is null | undefined => v === undefined || v === null;

// A lone surrogate survives JSON.parse but makes the native side's JSON reader refuse the whole
// command, so a plan or an idea holding one could never be stored.
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
const wellFormed = (s: string) => s.replace(LONE_SURROGATE, "\ufffd");

/** A text member: a string, or nothing when absent or null. */
function text(v: unknown): string | undefined {
  if (absent(v)) return undefined;
  return typeof v === "string" ? wellFormed(v) : wrongType();
}

/** A member read as text: a string, or a number or boolean in its JSON form; never a list or object. */
function scalarText(v: unknown): string | undefined {
  if (absent(v)) return undefined;
  if (typeof v === "string") return wellFormed(v);
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return wrongType();
}

/** A list member whose every element must read; nothing when absent or null. */
function list<T>(v: unknown, element: (e: unknown) => T | undefined): T[] | undefined {
  if (absent(v)) return undefined;
  if (!Array.isArray(v)) return wrongType();
  return v.map((e) => element(e) ?? wrongType());
}

/** A member that must be of one JSON type when given. */
function typed<T>(v: unknown, type: "number" | "boolean"): T | undefined {
  if (absent(v)) return undefined;
  return typeof v === type ? (v as T) : wrongType();
}

/** Decodes one block body; nothing when the body is not valid for its kind. */
export function decodeTutorBlock(kind: string, body: string): ReplySegment | undefined {
  if (body.length > MAX_BLOCK_CHARS) return undefined;
  try {
    return decode(kind, JSON.parse(body));
  } catch {
    // Not JSON, a member of the wrong type, or a value nested too deeply to be read.
    return undefined;
  }
}

function decode(kind: string, parsed: unknown): ReplySegment | undefined {
  const v = asObject(parsed);
  if (!v) return undefined;
  switch (kind) {
    case "zq-question":
      return decodeQuestion(v);
    case "zq-plan": {
      const plan = readPlan(v, true);
      return plan && { type: "plan", plan };
    }
    case "zq-learned":
      return Array.isArray(v.nodes) ? decodeIdeas(v.nodes) : undefined;
    case "zq-phase":
      return PHASES.includes(v.phase as Phase) ? { type: "phase", phase: v.phase as Phase } : undefined;
    case "zq-read": {
      const pages = readPages(v.pages);
      return pages.length > 0 ? { type: "read", pages } : undefined;
    }
    default:
      return undefined;
  }
}

function decodeQuestion(v: Json): ReplySegment | undefined {
  if (typeof v.prompt !== "string") return undefined;
  const kind = text(v.kind);
  const options = list(v.options, scalarText)?.map((o) => cutText(o, MAX_STATEMENT_CHARS));
  const answer = typed<number>(v.answer, "number");
  const survey = typed<boolean>(v.survey, "boolean");
  // Whether the question asks about the learner is read on the prompt as the tutor wrote it.
  const selfAssessment = isSelfAssessment(v.prompt);
  const prompt = cutText(wellFormed(v.prompt), MAX_PROMPT_CHARS);
  const question: TutorQuestion = {
    kind: kind === "choice" || kind === "ink" ? kind : "open",
    prompt,
    ...(options && { options }),
    ...(Number.isInteger(answer) && !selfAssessment && { answer }),
    survey: survey === true || selfAssessment,
  };
  return { type: "question", question };
}

/** A name (an id, a label, a dependency, a premise) within its bound. */
const name = (s: string) => cutText(s, MAX_NAME_CHARS);

/**
 * A plan from a block (`strict`: a member of the wrong type removes the plan) or as stored
 * (a member of the wrong type is left out, and a step whose id cannot be read as text; a plan
 * stored before these checks still opens). A step without an id is left out either way. Ids,
 * labels and dependencies given as numbers or booleans are read as text, as ideas' members
 * are: a tutor that numbers its steps keeps its plan. Steps past `MAX_PLAN_STEPS` are counted
 * in `omitted`, with those a stored plan already counted.
 */
function readPlan(v: Json, strict: boolean): LessonPlan | undefined {
  if (!Array.isArray(v.nodes)) return undefined;
  const member = <T>(read: () => T | undefined): T | undefined => {
    if (strict) return read();
    try {
      return read();
    } catch {
      return undefined;
    }
  };
  const nodes: PlanNode[] = [];
  let omitted = strict ? 0 : storedCount(v.omitted);
  for (const n of v.nodes) {
    const o = asObject(n);
    if (!o || absent(o.id) || o.id === "") continue;
    if (nodes.length === MAX_PLAN_STEPS) {
      // Past the bound a step is only counted: its members are checked, not read.
      if (isScalar(o.id) && (!strict || stepMembersTyped(o))) omitted++;
      else if (strict) wrongType();
      continue;
    }
    const id = member(() => scalarText(o.id));
    if (id === undefined) continue;
    const label = member(() => scalarText(o.label));
    const status = member(() => text(o.status));
    const deps = strict
      ? list(o.deps, scalarText)
      : Array.isArray(o.deps)
        ? o.deps.flatMap((d) => member(() => scalarText(d)) ?? [])
        : undefined;
    nodes.push({
      id: name(id),
      ...(label !== undefined && { label: name(label) }),
      ...(status !== undefined && { status: name(status) }),
      ...(deps && { deps: deps.slice(0, MAX_LINKS).map(name) }),
    });
  }
  const goal = cutText(member(() => scalarText(v.goal)) ?? "", MAX_GOAL_CHARS);
  return { goal, nodes, ...(omitted > 0 && { omitted }) };
}

const isScalar = (v: unknown) => typeof v === "string" || typeof v === "number" || typeof v === "boolean";

/** Whether a step's label, status and dependencies are of the types a plan block allows. */
const stepMembersTyped = (o: Json) =>
  (absent(o.label) || isScalar(o.label)) &&
  (absent(o.status) || typeof o.status === "string") &&
  (absent(o.deps) || (Array.isArray(o.deps) && o.deps.every(isScalar)));

/** A count as stored: a whole number of zero or more, else zero. */
const storedCount = (v: unknown) => (Number.isSafeInteger(v) && (v as number) > 0 ? (v as number) : 0);

/**
 * A session's plan as the native side answers it (any JSON, or null), read as a plan block's
 * is but keeping what it can: nothing stored before the checks above can break a screen.
 */
export function storedPlan(value: unknown): LessonPlan | null {
  const v = asObject(value);
  return (v && readPlan(v, false)) ?? null;
}

/**
 * A learned block's ideas: those with an id and a statement, the first `MAX_BLOCK_IDEAS` of
 * them kept, each with its first `MAX_LINKS` premises; what is left out is counted. Every idea
 * is read, so a member of the wrong type removes the block wherever it stands.
 */
function decodeIdeas(given: unknown[]): ReplySegment {
  const nodes: LearnedIdea[] = [];
  const omitted: LeftOut = { ideas: 0, premises: 0 };
  for (const n of given) {
    const idea = decodeIdea(n);
    if (!idea) continue;
    if (nodes.length === MAX_BLOCK_IDEAS) {
      omitted.ideas++;
      continue;
    }
    omitted.premises += Math.max(0, idea.premises.length - MAX_LINKS);
    nodes.push({ ...idea, premises: idea.premises.slice(0, MAX_LINKS) });
  }
  return { type: "learned", nodes, ...((omitted.ideas > 0 || omitted.premises > 0) && { omitted }) };
}

function decodeIdea(n: unknown): LearnedIdea | undefined {
  const v = asObject(n);
  if (!v) return undefined;
  const rawId = scalarText(v.id);
  const label = scalarText(v.label);
  const statement = scalarText(v.statement);
  const premises = list(v.premises, scalarText) ?? [];
  if (!rawId || !statement) return undefined;
  // An id and the premises that name it are cut alike before they become slugs, so they still meet.
  const id = slugifyId(name(rawId));
  // An id with no letter or digit left would merge with every other such idea.
  if (id === "") return undefined;
  return {
    id,
    label: name(label ?? rawId),
    statement: cutText(statement, MAX_STATEMENT_CHARS),
    premises: premises.map((p) => slugifyId(name(p))).filter((p) => p !== ""),
  };
}

function readPages(value: unknown): number[] {
  const list = Array.isArray(value) ? value : [];
  const pages = new Set<number>();
  for (const p of list) {
    const n = typeof p === "number" ? p : typeof p === "string" && p.trim() !== "" ? Number(p) : NaN;
    // Beyond the safe range a page number could not reach the native side intact.
    if (Number.isSafeInteger(n) && n > 0) pages.add(n);
  }
  return [...pages].sort((a, b) => a - b).slice(0, MAX_READ_PAGES);
}

/** The id form shared by ideas and the premises that name them: "Função 2º" gives "funcao-2o". */
export function slugifyId(text: string): string {
  return text
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
}

// One pass over the prompt, left to right: a question mark, a word about the learner (whole),
// or a word that begins like knowing. Read as one pattern with a gap between the two words, a
// prompt of many "você" is read again from each of them. JavaScript's \b knows only ASCII
// letters: "você" needs explicit Unicode word edges.
const SELF_ASSESSMENT_WORDS = new RegExp(
  String.raw`\?|(?<![\p{L}\p{N}_])(?:(você|voce|seu|sua|you|your)(?![\p{L}\p{N}_])|` +
    String.raw`(?:sabe|conhece|experiência|experiencia|familiaridade|nível|nivel|confort|estudou|já viu|ja viu|know|experience|familiar|comfortable))`,
  "giu",
);

/**
 * A question about the learner's own knowledge or experience, never graded: a word about the
 * learner followed later, with no question mark between, by a word about knowing.
 */
export function isSelfAssessment(prompt: string): boolean {
  let learner = false;
  for (const m of prompt.matchAll(SELF_ASSESSMENT_WORDS)) {
    if (m[0] === "?") learner = false;
    else if (m[1] !== undefined) learner = true;
    else if (learner) return true;
  }
  return false;
}

/**
 * The question of the last question segment of a finished reply. Only question blocks are read,
 * and only those that can be it: which question comes last depends on the Markdown between
 * blocks, never on what the other blocks hold. The first question comes last when no Markdown
 * follows it; else the last question of the reply does.
 */
export function lastQuestion(text: string): TutorQuestion | undefined {
  if (bareRead(text)) return undefined;
  const blocks = [...replyBlocks(text)];
  const question = (m: BlockMatch) => {
    const s = m.kind === "zq-question" ? decodeTutorBlock(m.kind, m.body) : undefined;
    return s?.type === "question" ? s.question : undefined;
  };
  let first = 0;
  let found: TutorQuestion | undefined;
  for (; first < blocks.length && !found; first++) found = question(blocks[first]);
  if (!found) return undefined;
  // Markdown after the first question: visible text between the blocks after it, or after the last.
  const after = blocks.slice(first - 1);
  const markdownAfter = after.some((m, i) =>
    hasVisibleText(text.slice(m.end, i + 1 < after.length ? after[i + 1].index : text.length)),
  );
  if (!markdownAfter) return found;
  for (let i = blocks.length - 1; i >= first; i--) {
    const last = question(blocks[i]);
    if (last) return last;
  }
  return found;
}

/**
 * The question the learner's next message answers: the last question of the session's last
 * stored message (hidden ones included) when that is a tutor reply.
 */
export function pendingQuestion(messages: readonly { role: string; body: unknown }[]): TutorQuestion | undefined {
  const last = messages[messages.length - 1];
  const text = (last?.body as { text?: unknown } | null | undefined)?.text;
  return last?.role === "assistant" && typeof text === "string" ? lastQuestion(text) : undefined;
}
