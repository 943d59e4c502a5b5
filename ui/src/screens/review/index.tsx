// The review screen: the ideas due today (or the one idea the graph sent), each asked by the
// tutor, answered in the learner's words, graded, and rated from 1 to 4.
import { createMemo, createSignal, For, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import * as cmd from "../../api/commands";
import { readMarker, reviewQuestionKey, writeMarker } from "../../api/prefs";
import { loadActivity, loadReviewStats, loadSettings, navigate, reviewStats, settings } from "../../api/store";
import { MicButton } from "../../components/dictation/MicButton";
import { Mascot, type Look, type Mood } from "../../components/mascot/Mascot";
import { MarkdownView } from "../../components/message";
import { clipText } from "../../components/message/bounds";
import { endSentence, formatDay } from "../../lib/format";
import { isEditable } from "../../shell/keys";
import { goHome } from "../../shell/nav";
import { Screen } from "../../shell/Screen";
import { homeCrumb } from "../../shell/TopBar";
import { createReview, type Review } from "./controller";
import { intervalLabel, RATINGS } from "./logic";
import "./review.css";
import { focusLater } from "../../lib/focus";

const LOOK_DOWN: Look = { x: 0, y: -0.7 };

export default function ReviewScreen(props: { node?: string }) {
  // A different idea from the graph is a new visit.
  const visit = createMemo(() => ({ node: props.node }));
  return (
    <Screen crumbs={[homeCrumb, { label: "Revisão" }]} class="review-screen">
      <Show when={visit()} keyed>
        {(v) => <ReviewVisit node={v.node} />}
      </Show>
    </Screen>
  );
}

function ReviewVisit(props: { node?: string }) {
  let answerBox: HTMLTextAreaElement | undefined;
  const [typing, setTyping] = createSignal(false);
  const review = createReview(
    {
      settings,
      loadSettings,
      reviewCard: cmd.reviewCard,
      reviewsDue: cmd.reviewsDue,
      reviewGrade: cmd.reviewGrade,
      completeChat: cmd.completeChat,
      usageAdd: cmd.usageAdd,
      loadReviewStats,
      loadActivity,
      rememberQuestion: (id, q) => void writeMarker(reviewQuestionKey(id), q),
      now: Date.now,
      questionShown: () => focusLater(() => answerBox),
    },
    props.node,
  );

  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
    const focused = document.activeElement;
    // A focused button keeps its own Enter.
    if (e.key === "Enter" && focused instanceof HTMLButtonElement) return;
    if (review.key(e.key, isEditable(focused))) e.preventDefault();
  };
  onMount(() => {
    window.addEventListener("keydown", onKey);
    void review.load();
  });
  onCleanup(() => {
    window.removeEventListener("keydown", onKey);
    review.dispose();
  });

  const mood = (): Mood => {
    if (review.ended()) return review.reviewed() > 0 ? "love" : "idle";
    const p = review.phase();
    if (p.kind === "asking" || p.kind === "grading") return "thinking";
    if (p.kind === "graded" && p.rating !== undefined)
      return p.rating >= 3 ? "happy" : p.rating === 1 ? "worried" : "idle";
    return "idle";
  };
  const look = () => (typing() && review.phase().kind === "answering" ? LOOK_DOWN : undefined);
  const total = () => review.cards()?.length ?? 0;

  return (
    <div class="review-column" classList={{ "at-end": review.ended() }}>
      <Show when={total() > 0 && !review.ended()}>
        <div class="review-progress">
          <span class="review-count">
            {review.index() + 1} de {total()}
          </span>
          <div
            class="review-bar"
            role="progressbar"
            aria-label={`Cartão ${review.index() + 1} de ${total()}`}
            aria-valuemin={0}
            aria-valuemax={total()}
            aria-valuenow={review.index()}
          >
            <div class="review-bar-fill" style={{ width: `${(100 * review.index()) / total()}%` }} />
          </div>
        </div>
      </Show>
      <div class="review-mascot">
        <Mascot size={104} mood={mood()} look={look()} />
      </div>
      <Switch>
        <Match when={review.cards() === null}>
          <p class="review-loading hint">Buscando o que revisar…</p>
        </Match>
        <Match when={review.ended()}>
          <ReviewEnd review={review} node={props.node} />
        </Match>
        <Match when={review.current()}>
          {(card) => (
            <ReviewCard review={review} card={card()} setAnswerBox={(el) => (answerBox = el)} setTyping={setTyping} />
          )}
        </Match>
      </Switch>
      <Show when={review.error()}>
        <p class="review-error error-text" role="alert">
          {review.error()} A revisão segue sem o tutor.
        </p>
      </Show>
      <Show when={review.saveError()}>
        <p class="review-error error-text" role="alert">
          {review.saveError()}
        </p>
      </Show>
    </div>
  );
}

function ReviewCard(props: {
  review: Review;
  card: cmd.Card;
  setAnswerBox: (el: HTMLTextAreaElement) => void;
  setTyping: (on: boolean) => void;
}) {
  const review = props.review;
  const phase = review.phase;
  const question = () => {
    const p = phase();
    return "question" in p ? p.question : undefined;
  };
  // Without a question of this visit, the last one asked about the idea, if any.
  const shownQuestion = () => question() ?? readMarker(reviewQuestionKey(props.card.node.id)) ?? undefined;
  const answered = () => {
    const p = phase();
    return p.kind === "grading" || p.kind === "graded" ? p.answer : "";
  };
  let answerBox: HTMLTextAreaElement | undefined;

  return (
    <article class="card review-card">
      <div class="review-topic">{clipText(props.card.node.label)}</div>
      <Show when={phase().kind !== "asking"} fallback={<p class="review-wait hint">Preparando a pergunta…</p>}>
        <Show when={shownQuestion()} fallback={<h2 class="review-question">O que você lembra sobre isso?</h2>}>
          {(q) => <MarkdownView class="review-question" text={q()} />}
        </Show>
      </Show>

      <Switch>
        <Match when={phase().kind === "answering" && question() !== undefined}>
          <div class="review-answer">
            <textarea
              ref={(el) => {
                answerBox = el;
                props.setAnswerBox(el);
              }}
              class="input review-answer-box"
              rows={3}
              placeholder="Sua resposta, com suas palavras"
              aria-label="Sua resposta, com suas palavras"
              value={review.answer()}
              onInput={(e) => review.setAnswer(e.currentTarget.value)}
              onFocus={() => props.setTyping(true)}
              onBlur={() => props.setTyping(false)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                  e.preventDefault();
                  void review.submit();
                }
              }}
            />
            <div class="review-actions">
              <MicButton field={() => answerBox} hint={props.card.node.label} class="review-mic" />
              <button class="btn ghost" onClick={() => void review.submit(true)}>
                Não lembro
              </button>
              <button class="btn primary" disabled={review.answer().trim() === ""} onClick={() => void review.submit()}>
                Responder
              </button>
            </div>
          </div>
        </Match>
        <Match when={phase().kind === "answering"}>
          <div class="review-recall">
            <p class="hint">Tente lembrar antes de ver.</p>
            <button class="btn primary" onClick={() => void review.submit()}>
              Mostrar a ideia
            </button>
          </div>
        </Match>
        <Match when={phase().kind === "grading"}>
          <p class="review-given">{answered()}</p>
          <p class="review-wait hint">Corrigindo…</p>
        </Match>
        <Match when={phase().kind === "graded"}>
          <Graded review={review} card={props.card} answer={answered()} />
        </Match>
      </Switch>
    </article>
  );
}

function Graded(props: { review: Review; card: cmd.Card; answer: string }) {
  const review = props.review;
  let rate: HTMLDivElement | undefined;
  // On a short window the ratings would start below the fold.
  onMount(() => requestAnimationFrame(() => rate?.scrollIntoView({ block: "nearest" })));
  const feedback = () => {
    const p = review.phase();
    return p.kind === "graded" ? p.feedback : "";
  };
  return (
    <div class="review-graded">
      <Show when={props.answer}>
        <p class="review-given">{props.answer}</p>
      </Show>
      <Show when={feedback()}>
        <MarkdownView class="review-feedback" text={feedback()} />
      </Show>
      <section class="review-idea">
        <h3>A ideia</h3>
        <MarkdownView text={props.card.node.statement} />
      </section>
      <div ref={rate} class="review-rate" role="group" aria-labelledby="review-rate-title">
        <h3 id="review-rate-title">Como foi lembrar?</h3>
        <div class="review-ratings">
          <For each={RATINGS}>
            {(r) => (
              <button
                class="review-rating"
                classList={{ suggested: review.suggestion() === r.rating }}
                data-rating={r.rating}
                title={`${r.hint} (${r.rating})`}
                onClick={() => void review.rate(r.rating)}
              >
                <span class="review-rating-label">
                  <kbd>{r.rating}</kbd> {r.label}
                </span>
                <span class="review-rating-when">
                  <span>{intervalLabel(props.card.intervals[r.rating - 1])}</span>
                  <Show when={review.suggestion() === r.rating}>
                    <span class="review-suggested">sugestão</span>
                  </Show>
                </span>
              </button>
            )}
          </For>
        </div>
        <p class="review-keys hint">
          {review.suggestion() !== undefined ? "Enter aceita a sugestão do tutor · " : ""}1 a 4 escolhem · a data é
          quando ela volta
        </p>
      </div>
    </div>
  );
}

/** Ends a sentence with a date: an abbreviated month ("20 de dez.") already has its stop. */

function ReviewEnd(props: { review: Review; node?: string }) {
  const n = () => props.review.reviewed();
  const next = () => reviewStats()?.next_due ?? null;
  return (
    <div class="review-end">
      <Show
        when={n() > 0}
        fallback={
          <>
            <h2>Nada para revisar agora</h2>
            <p class="hint">
              {next() !== null
                ? `A próxima revisão é em ${endSentence(formatDay(next()!))} Elas aparecem quando uma ideia está perto de ser esquecida.`
                : "As ideias que você aprende nas lições entram aqui, e voltam para revisão quando estiverem perto de ser esquecidas."}
            </p>
          </>
        }
      >
        <h2>{props.review.oneIdea ? "Ideia revisada" : "Revisão de hoje concluída"}</h2>
        <p class="hint">
          {n()} {n() === 1 ? "ideia revisada" : "ideias revisadas"}.
          {next() !== null ? ` A próxima revisão é em ${endSentence(formatDay(next()!))}` : ""}
        </p>
      </Show>
      <Show
        when={props.node}
        fallback={
          <button class="btn primary" onClick={goHome}>
            Aprender algo novo
          </button>
        }
      >
        {(id) => (
          <button class="btn primary" onClick={() => navigate({ name: "graph", focus: id() })}>
            Voltar ao grafo
          </button>
        )}
      </Show>
    </div>
  );
}
