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
}

/** Any stored body, as read back from the native side. */
export type MessageBody = UserBody | AssistantBody;
