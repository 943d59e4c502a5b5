// Message bodies: the JSON object stored with every session message, and the composers that
// build the kinds of learner bodies the interface writes. The native side stores bodies as
// given and reads only a few members (search, activity, the origin of an idea).

/** The learner's pick of an option of a multiple-choice question. */
export interface ChoiceAnswer {
  /** 0-based position of the chosen option ("A" is 0). */
  index: number;
  /** Null when the question carried no answer key. */
  correct: boolean | null;
  /** The answer key's position; absent when the question had none. */
  correctIndex?: number;
  /** A self-assessment question: nothing to grade. */
  survey: boolean;
}

/** Body of a learner message. Members appear in the order the interface writes them. */
export interface UserBody {
  text: string;
  choice?: ChoiceAnswer;
  /** 0..100 in steps of 5; present whenever the message answers a pending question. */
  confidence?: number;
  thinking?: string;
  /** The handwriting board as a PNG data URL. */
  ink?: string;
  /** Added afterwards by the handwriting transcription, never at first write. */
  inkTranscript?: string;
  /** The document page on screen when the question was asked from the viewer. */
  page?: number;
  /** Source messages only: part of the tutor's context, never shown. */
  hidden?: true;
  source?: { pages: number[] };
}

/** Body of a tutor reply: the whole streamed text, fenced blocks included. */
export interface AssistantBody {
  text: string;
  /**
   * Written with a reply whose blocks change other records (ideas, plan, phase) and removed
   * once they did: a reply still marked was stored but its effects may be missing.
   */
  effects?: "pending";
}

/** Any stored body, as read back from the native side. */
export type MessageBody = UserBody | AssistantBody;

/** What the composer holds when the learner sends. */
export interface ComposerInput {
  text: string;
  thinking: string;
  /** The slider's value, 50 when untouched. */
  confidence: number;
  /** The selected option of a pending choice question, or null. */
  selected: number | null;
  /** The board's PNG data URL when it is attached and holds a stroke, else null. */
  ink: string | null;
}

/** The question the learner's next message answers, as far as composing needs it. */
export interface PendingQuestion {
  kind: string;
  answer?: number;
  survey: boolean;
}

/**
 * The body of an answer or question from the composer, or null when there is nothing to
 * send (no text, no chosen option and no handwriting).
 */
export function composeAnswerBody(input: ComposerInput, pending: PendingQuestion | null): UserBody | null {
  const body: UserBody = { text: input.text.trim() };
  if (pending?.kind === "choice" && input.selected !== null) {
    const keyed = pending.answer !== undefined;
    body.choice = {
      index: input.selected,
      correct: keyed ? input.selected === pending.answer : null,
      ...(keyed && { correctIndex: pending.answer }),
      survey: pending.survey,
    };
  }
  if (pending) body.confidence = input.confidence;
  const thinking = input.thinking.trim();
  if (thinking !== "") body.thinking = thinking;
  if (input.ink !== null) body.ink = input.ink;
  if (body.text === "" && !body.choice && !body.ink) return null;
  return body;
}

/** The first message of a session: the goal, and the chosen document's title when there is one. */
export function openingBody(mode: "teach" | "practice", goal: string, docTitle: string | null): UserBody {
  const lead = mode === "practice" ? "Quero praticar" : "Quero entender";
  const material = docTitle === null ? "" : `\n(material: "${docTitle}")`;
  return { text: `${lead}: ${goal}${material}` };
}

/** A question asked from the page viewer about the page on screen; null when blank. */
export function pageQuestionBody(text: string, page: number): UserBody | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : { text: trimmed, page };
}

/** The hidden message that hands requested document pages to the tutor. */
export function sourceBody(text: string, pages: number[]): UserBody {
  return { text, hidden: true, source: { pages } };
}

/** Whether a stored body is a source message, kept from the learner's eyes. */
export const isHiddenBody = (body: MessageBody | null | undefined): boolean =>
  (body as UserBody | null | undefined)?.hidden === true;

/** The body with the transcript of its handwriting added: the only change a body ever gets. */
export function withInkTranscript(body: UserBody, transcript: string): UserBody {
  return { ...body, inkTranscript: transcript.trim() };
}
