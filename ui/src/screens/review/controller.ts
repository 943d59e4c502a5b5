// One visit of the review screen as plain state: the cards, the current one and its phase,
// the tutor's questions (asked ahead, cached per idea), the grading and the ratings. The
// bindings come in as dependencies, so the flow is tested without a window.
import { createSignal } from "solid-js";
import type { Card, ChatRequest, ChatResult, ModelRef, Settings, Usage } from "../../api/commands";
import { readTutorPrefs } from "../../api/tutorPrefs";
import { DAY_MS, localMidnight } from "../../lib/format";
import { reviewRequest } from "../../tutor/request";
import { gradeOf, gradeText, cardText, questionOf, type Rating } from "./logic";

export const NO_TUTOR = "Escolha um modelo professor em Configurações.";

export type Phase =
  | { kind: "asking" }
  | { kind: "answering"; question?: string }
  | { kind: "grading"; question: string; answer: string }
  | { kind: "graded"; question?: string; answer: string; rating?: Rating; feedback: string };

export interface ReviewDeps {
  settings: () => Settings | null;
  loadSettings: () => Promise<void>;
  reviewCard: (nodeId: string) => Promise<Card | null>;
  reviewsDue: (until: number, limit?: number) => Promise<Card[]>;
  reviewGrade: (nodeId: string, rating: Rating) => Promise<number>;
  completeChat: (request: ChatRequest) => Promise<ChatResult>;
  usageAdd: (sessionId: null, model: string, usage: Usage) => Promise<unknown>;
  /** Refresh the rail's count and the home figures. */
  loadReviewStats: () => Promise<void>;
  loadActivity: () => Promise<void>;
  /** Keeps the last question asked about an idea. */
  rememberQuestion: (nodeId: string, question: string) => void;
  now: () => number;
  /** Called once a question is showing, for the answer box to take the focus. */
  questionShown?: () => void;
}

/** Questions asked this run of the page, by idea; a failed one is forgotten so the next visit asks again. */
const questionCache = new Map<string, Promise<string>>();

/** The tutor's model, when one is chosen. */
export function tutorOf(settings: Settings | null): ModelRef | null {
  const t = settings?.teacher;
  return t && t.model ? t : null;
}

export function createReview(deps: ReviewDeps, node?: string, cache = questionCache) {
  const [cards, setCards] = createSignal<Card[] | null>(null);
  const [index, setIndex] = createSignal(0);
  const [phase, setPhase] = createSignal<Phase>({ kind: "asking" });
  const [answer, setAnswer] = createSignal("");
  const [error, setError] = createSignal("");
  // A rating that could not be stored: not the tutor's failure, so it reads on its own.
  const [saveError, setSaveError] = createSignal("");
  const [reviewed, setReviewed] = createSignal(0);
  // Bumped whenever the card changes or the visit ends: late answers about an older card drop.
  let generation = 0;
  let rating = false;

  const current = () => cards()?.[index()];
  const ended = () => {
    const list = cards();
    return list !== null && index() >= list.length;
  };
  const tutor = () => tutorOf(deps.settings());

  async function tutorText(kind: "review-ask" | "review-grade", text: string): Promise<string> {
    const teacher = tutor();
    if (!teacher) throw NO_TUTOR;
    const request = reviewRequest(kind, teacher, readTutorPrefs(deps.settings()), text);
    const reply = await deps.completeChat(request);
    deps.usageAdd(null, teacher.model, reply.usage).catch(() => {});
    return reply.text;
  }

  function ask(card: Card): Promise<string> {
    const id = card.node.id;
    let q = cache.get(id);
    if (!q) {
      q = tutorText("review-ask", cardText(card)).then((reply) => {
        const question = questionOf(reply);
        deps.rememberQuestion(id, question);
        return question;
      });
      cache.set(id, q);
      q.catch(() => {
        if (cache.get(id) === q) cache.delete(id);
      });
    }
    return q;
  }

  async function show(i: number): Promise<void> {
    const gen = ++generation;
    setIndex(i);
    setAnswer("");
    setError("");
    setSaveError("");
    const card = cards()?.[i];
    if (!card) return;
    if (!tutor()) {
      setPhase({ kind: "answering" });
      return;
    }
    setPhase({ kind: "asking" });
    try {
      const question = await ask(card);
      if (gen !== generation) return;
      setPhase({ kind: "answering", question });
      deps.questionShown?.();
    } catch (err) {
      if (gen !== generation) return;
      setError(String(err));
      setPhase({ kind: "answering" });
    }
    const next = cards()?.[i + 1];
    if (next && tutor()) ask(next).catch(() => {});
  }

  async function load(): Promise<void> {
    if (!deps.settings()) await deps.loadSettings().catch(() => {});
    try {
      if (node) {
        const card = await deps.reviewCard(node);
        setCards(card ? [card] : []);
      } else {
        setCards(await deps.reviewsDue(localMidnight(deps.now()) + DAY_MS - 1, 50));
      }
    } catch (err) {
      setCards([]);
      setError(String(err));
      return;
    }
    await show(0);
  }

  /** "Mostrar a ideia", "Não lembro" (`dontKnow`) or "Responder"; outside the answering phase it does nothing. */
  async function submit(dontKnow = false): Promise<void> {
    const p = phase();
    const card = current();
    if (p.kind !== "answering" || !card) return;
    if (p.question === undefined) {
      setPhase({ kind: "graded", answer: answer().trim(), feedback: "" });
      return;
    }
    if (dontKnow) {
      setPhase({ kind: "graded", question: p.question, answer: "", rating: 1, feedback: "" });
      return;
    }
    const given = answer().trim();
    if (given === "") return;
    const gen = generation;
    setPhase({ kind: "grading", question: p.question, answer: given });
    try {
      const { rating, feedback } = gradeOf(await tutorText("review-grade", gradeText(card, p.question, given)));
      if (gen !== generation) return;
      setPhase({ kind: "graded", question: p.question, answer: given, rating, feedback });
    } catch (err) {
      if (gen !== generation) return;
      setError(String(err));
      setPhase({ kind: "graded", question: p.question, answer: given, feedback: "" });
    }
  }

  /** Records the learner's rating once, however often it is asked for while it is being stored. */
  async function rate(r: Rating): Promise<void> {
    const card = current();
    if (phase().kind !== "graded" || !card || rating) return;
    rating = true;
    try {
      await deps.reviewGrade(card.node.id, r);
    } catch (err) {
      // The card stays: the learner can rate again.
      setSaveError(String(err));
      return;
    } finally {
      rating = false;
    }
    setReviewed((n) => n + 1);
    deps.loadReviewStats().catch(() => {});
    deps.loadActivity().catch(() => {});
    void show(index() + 1);
  }

  /** The tutor's suggested rating, once graded. */
  const suggestion = (): Rating | undefined => {
    const p = phase();
    return p.kind === "graded" ? p.rating : undefined;
  };

  /** Whether a key press was one of the review's own (it then rated); not while typing in a field. */
  function key(key: string, typing: boolean): boolean {
    if (typing || phase().kind !== "graded") return false;
    if (key >= "1" && key <= "4" && key.length === 1) {
      void rate(Number(key) as Rating);
      return true;
    }
    const s = suggestion();
    if (key === "Enter" && s !== undefined) {
      void rate(s);
      return true;
    }
    return false;
  }

  /** The visit is over: answers still under way change nothing. */
  const dispose = () => {
    generation++;
  };

  return {
    cards,
    index,
    phase,
    answer,
    setAnswer,
    error,
    saveError,
    reviewed,
    current,
    ended,
    oneIdea: node !== undefined,
    suggestion,
    load,
    submit,
    rate,
    key,
    dispose,
  };
}

export type Review = ReturnType<typeof createReview>;
