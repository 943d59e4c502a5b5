import { describe, expect, it, vi } from "vitest";
import type { Card, ChatRequest, Settings } from "../../api/commands";
import { createReview, NO_TUTOR, type ReviewDeps } from "./controller";
import { BAD_GRADE } from "./logic";

const card = (id: string): Card => ({
  node: { id, label: `Tema ${id}`, statement: `Ideia ${id}`, session_id: null, created_at: 0 },
  due: 0,
  last_review: 0,
  reps: 1,
  lapses: 0,
  recall: 0.7,
  intervals: [1, 3, 9, 20],
  premises: [],
});

const withTutor: Settings = {
  providers: [],
  teacher: { provider_id: "vardel", model: "claude-haiku-5-5" },
  vision: { provider_id: "", model: "" },
  prices: {},
  tutor: { language: "pt-BR" },
};

/** A deferred reply the test settles by hand. */
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(
  opts: {
    cards?: Card[];
    settings?: Settings | null;
    replies?: Record<string, (r: ChatRequest) => Promise<string>>;
  } = {},
) {
  const requests: ChatRequest[] = [];
  const remembered: Record<string, string> = {};
  const deps: ReviewDeps = {
    settings: () => (opts.settings === undefined ? withTutor : opts.settings),
    loadSettings: vi.fn(async () => {}),
    reviewCard: vi.fn(async (id: string) => (opts.cards ?? []).find((c) => c.node.id === id) ?? null),
    reviewsDue: vi.fn(async () => opts.cards ?? []),
    reviewGrade: vi.fn(async () => 0),
    completeChat: vi.fn(async (r: ChatRequest) => {
      requests.push(r);
      const kind = (r.prompt as { id: string }).id;
      const text = await (opts.replies?.[kind]?.(r) ??
        Promise.resolve(kind === "review-ask" ? "“Pergunta?”" : "RATING: 3\nBoa."));
      return { text, usage: { input: 10, output: 5 } };
    }),
    usageAdd: vi.fn(async () => null),
    loadReviewStats: vi.fn(async () => {}),
    loadActivity: vi.fn(async () => {}),
    rememberQuestion: (id, q) => void (remembered[id] = q),
    now: () => new Date(2026, 11, 17, 10, 0).getTime(),
  };
  return { deps, requests, remembered };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("a review with the tutor", () => {
  it("asks, grades, and records the confirmed rating once, then moves on", async () => {
    const { deps, requests, remembered } = setup({ cards: [card("a"), card("b")] });
    const review = createReview(deps, undefined, new Map());
    await review.load();
    expect(deps.reviewsDue).toHaveBeenCalledWith(new Date(2026, 11, 18).getTime() - 1, 50);
    expect(review.phase()).toEqual({ kind: "answering", question: "Pergunta?" });
    expect(remembered.a).toBe("Pergunta?");
    await flush();
    // The next card's question was asked ahead.
    expect(requests.map((r) => [(r.prompt as { id: string }).id, r.max_tokens])).toEqual([
      ["review-ask", 2000],
      ["review-ask", 2000],
    ]);
    expect(requests[0].prompt).toEqual({ id: "review-ask", language: "pt-BR" });
    expect(requests[0].messages).toEqual([
      { role: "user", content: [{ type: "text", text: "Proposition: Ideia a\nTopic: Tema a" }] },
    ]);

    review.setAnswer("  derivo por fora  ");
    await review.submit();
    expect(review.phase()).toEqual({
      kind: "graded",
      question: "Pergunta?",
      answer: "derivo por fora",
      rating: 3,
      feedback: "Boa.",
    });
    expect(requests[2].max_tokens).toBe(3000);
    expect((requests[2].messages[0].content[0] as { text: string }).text).toContain(
      "Learner's answer: derivo por fora",
    );
    expect(deps.usageAdd).toHaveBeenCalledWith(null, "claude-haiku-5-5", { input: 10, output: 5 });

    // Enter and 3 pressed together: one grade.
    expect(review.key("Enter", false)).toBe(true);
    expect(review.key("3", false)).toBe(true);
    await flush();
    expect(deps.reviewGrade).toHaveBeenCalledTimes(1);
    expect(deps.reviewGrade).toHaveBeenCalledWith("a", 3);
    expect(review.reviewed()).toBe(1);
    expect(deps.loadReviewStats).toHaveBeenCalledOnce();
    expect(deps.loadActivity).toHaveBeenCalledOnce();
    expect(review.index()).toBe(1);
    expect(review.phase()).toEqual({ kind: "answering", question: "Pergunta?" });
    // Asked ahead: no new question request for the second card.
    expect(requests.filter((r) => (r.prompt as { id: string }).id === "review-ask")).toHaveLength(2);

    await review.submit(true);
    expect(review.phase()).toEqual({ kind: "graded", question: "Pergunta?", answer: "", rating: 1, feedback: "" });
    await review.rate(2);
    expect(deps.reviewGrade).toHaveBeenLastCalledWith("b", 2);
    expect(review.ended()).toBe(true);
    expect(review.reviewed()).toBe(2);
  });

  it("leaves keys alone while typing, outside grading, and Enter without a suggestion", async () => {
    const { deps } = setup({ cards: [card("a")], replies: { "review-grade": async () => "sem nota" } });
    const review = createReview(deps, undefined, new Map());
    await review.load();
    expect(review.key("4", false)).toBe(false);
    review.setAnswer("algo");
    await review.submit();
    expect(review.error()).toBe(BAD_GRADE);
    expect(review.phase()).toEqual({ kind: "graded", question: "Pergunta?", answer: "algo", feedback: "" });
    expect(review.key("4", true)).toBe(false);
    expect(review.key("Enter", false)).toBe(false);
    expect(review.key("5", false)).toBe(false);
    expect(review.key("4", false)).toBe(true);
    await flush();
    expect(deps.reviewGrade).toHaveBeenCalledWith("a", 4);
  });

  it("falls back to recall when the question fails, and the next card has its own", async () => {
    const slow = later<string>();
    const { deps } = setup({
      cards: [card("a"), card("b")],
      replies: {
        "review-ask": (r) =>
          JSON.stringify(r.messages).includes("Ideia a") ? slow.promise : Promise.resolve("Sobre b?"),
      },
    });
    const review = createReview(deps, undefined, new Map());
    const loading = review.load();
    await flush();
    expect(review.phase()).toEqual({ kind: "asking" });
    slow.reject("O servidor recusou o pedido.");
    await loading;
    expect(review.error()).toBe("O servidor recusou o pedido.");
    expect(review.phase()).toEqual({ kind: "answering" });
    await review.submit();
    await review.rate(3);
    await flush();
    expect(review.phase()).toEqual({ kind: "answering", question: "Sobre b?" });
    expect(review.error()).toBe("");
  });

  it("never shows a question that arrives after the learner left the card", async () => {
    const slow = later<string>();
    const { deps } = setup({ cards: [card("a")], replies: { "review-ask": () => slow.promise } });
    const review = createReview(deps, undefined, new Map());
    const loading = review.load();
    await flush();
    review.dispose();
    slow.resolve("Tarde demais?");
    await loading;
    expect(review.phase()).toEqual({ kind: "asking" });
  });

  it("keeps the card when storing the rating fails, and rates again", async () => {
    const { deps } = setup({ cards: [card("a")] });
    (deps.reviewGrade as ReturnType<typeof vi.fn>).mockRejectedValueOnce("database lock poisoned");
    const review = createReview(deps, undefined, new Map());
    await review.load();
    await review.submit(true);
    await review.rate(1);
    expect(review.saveError()).toBe("database lock poisoned");
    expect(review.index()).toBe(0);
    expect(review.reviewed()).toBe(0);
    await review.rate(1);
    expect(review.ended()).toBe(true);
    expect(review.reviewed()).toBe(1);
  });

  it("asks again on the next visit when a question failed, and reuses one that came", async () => {
    const cache = new Map<string, Promise<string>>();
    let fail = true;
    const { deps, requests } = setup({
      cards: [card("a")],
      replies: { "review-ask": async () => (fail ? Promise.reject("falhou") : "De novo?") },
    });
    await createReview(deps, undefined, cache).load();
    fail = false;
    const second = createReview(deps, undefined, cache);
    await second.load();
    expect(second.phase()).toEqual({ kind: "answering", question: "De novo?" });
    await createReview(deps, undefined, cache).load();
    expect(requests).toHaveLength(2);
  });
});

describe("plain recall", () => {
  it("without a tutor model: reveal, then rate with no suggestion", async () => {
    const noModel = { ...withTutor, teacher: { provider_id: "vardel", model: "" } };
    const { deps, requests } = setup({ cards: [card("a")], settings: noModel });
    const review = createReview(deps, undefined, new Map());
    await review.load();
    expect(review.phase()).toEqual({ kind: "answering" });
    expect(review.error()).toBe("");
    review.setAnswer(" lembro algo ");
    await review.submit();
    expect(review.phase()).toEqual({ kind: "graded", answer: "lembro algo", feedback: "" });
    expect(review.suggestion()).toBeUndefined();
    expect(requests).toHaveLength(0);
    expect(NO_TUTOR).toBe("Escolha um modelo professor em Configurações.");
  });

  it("one idea from the graph: its card only, none when it is gone", async () => {
    const { deps } = setup({ cards: [card("a"), card("b")] });
    const one = createReview(deps, "b", new Map());
    await one.load();
    expect(one.oneIdea).toBe(true);
    expect(one.cards()?.map((c) => c.node.id)).toEqual(["b"]);
    expect(deps.reviewsDue).not.toHaveBeenCalled();
    const gone = createReview(deps, "x", new Map());
    await gone.load();
    expect(gone.cards()).toEqual([]);
    expect(gone.ended()).toBe(true);
  });
});
