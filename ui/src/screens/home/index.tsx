// The home screen: the learner says what to understand or practise, optionally with a PDF of
// the library, and starts a session; below, the sessions to continue, starters, the streak,
// the activity of the last 18 weeks and the reviews due. On first use it asks for the study
// area and a sentence the tutor reads before every lesson.
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import * as cmd from "../../api/commands";
import type { Document as Doc, Session, SessionMode } from "../../api/commands";
import { setDrawerOpen } from "../../api/prefs";
import {
  account,
  activity,
  docs,
  goalSeed,
  loadSettings,
  navigate,
  pendingDoc,
  reloadAll,
  reviewStats,
  sessions,
  sessionsLoaded,
  setGoalSeed,
  setPendingDoc,
  settings,
} from "../../api/store";
import { readTutorPrefs } from "../../api/tutorPrefs";
import { MicButton } from "../../components/dictation/MicButton";
import { Icon } from "../../components/icons/Icon";
import { HeroMascot, type Look, type Mood } from "../../components/mascot/Mascot";
import { createPopover } from "../../components/popover/popover";
import { formatNumber, greeting, modelName, plural } from "../../lib/format";
import { openSettings } from "../../shell/nav";
import { Screen } from "../../shell/Screen";
import { homeCrumb } from "../../shell/TopBar";
import { trashSession } from "../../shell/trash";
import {
  activeCount,
  activityGrid,
  AREAS,
  CONTINUE_LIMIT,
  heroLook,
  homeWorried,
  materialNote,
  reviewButton,
  sessionRow,
  sessionStart,
  startSession,
  starters,
  streakView,
  withOnboarding,
  type StudyArea,
} from "./logic";
import { pickPdfFiles } from "../../components/pdf/importer";
import "./home.css";
import { focusLater } from "../../lib/focus";

/** How many library documents the material menu lists. */
const MENU_DOCS = 8;
const EXCITED_MS = 1400;

const goalInput = () => document.getElementById("goal-input") as HTMLTextAreaElement | null;
const focusGoal = () => focusLater(goalInput);

/** Enter without Shift, outside an input-method composition. */
const isSubmitKey = (e: KeyboardEvent) => e.key === "Enter" && !e.shiftKey && !e.isComposing;

export function HomeView() {
  const [mode, setMode] = createSignal<SessionMode>("teach");
  const [starting, setStarting] = createSignal(false);
  const worried = () => homeWorried(settings(), account());
  const area = () => readTutorPrefs(settings()).area;
  const onboarding = () =>
    settings() !== null && sessionsLoaded() && sessions().length === 0 && area() === "" && !worried();
  const pickPdf = pickPdfFiles;
  // The start-up benchmark reads when the home screen first drew what it shows ("home").
  createEffect(() => {
    if (settings() === null || !sessionsLoaded() || performance.getEntriesByName("home").length) return;
    requestAnimationFrame(() => {
      const c = new MessageChannel();
      c.port1.onmessage = () => performance.getEntriesByName("home").length || performance.mark("home");
      c.port2.postMessage(0);
    });
  });

  async function start() {
    if (starting()) return;
    const plan = sessionStart(goalSeed(), pendingDoc(), mode());
    if (!plan) return;
    setStarting(true);
    try {
      await startSession(plan, {
        sessionCreate: cmd.sessionCreate,
        messageAdd: cmd.messageAdd,
        reloadAll,
        clearGoal: () => {
          setGoalSeed("");
          setPendingDoc(null);
        },
        openSession: (id) => navigate({ name: "session", id }),
      });
    } finally {
      setStarting(false);
    }
  }

  const count = () => activeCount(sessions());

  // The first-run steps and the home board share one scroller: once the steps are done, the
  // board opens at its top, not where the learner had scrolled the study areas to.
  let scroller!: HTMLDivElement;
  createEffect(
    on(onboarding, (now, before) => {
      if (before && !now) scroller.scrollTop = 0;
    }),
  );

  return (
    <Screen crumbs={[{ label: homeCrumb.label }]} class="home-screen">
      <div class="home">
        <div class="home-subbar">
          <div class="segmented" role="radiogroup" aria-label="Modo">
            <button role="radio" aria-checked={mode() === "teach"} onClick={() => setMode("teach")}>
              Aprender
            </button>
            <button role="radio" aria-checked={mode() === "practice"} onClick={() => setMode("practice")}>
              Praticar
            </button>
          </div>
          <span class="pill static" classList={{ live: count() > 0 }}>
            <i class="live-dot" aria-hidden="true" />
            {plural(count(), "sessão em andamento", "sessões em andamento")}
          </span>
        </div>
        <div ref={scroller} class="home-scroll">
          <div class="home-inner">
            <Hero starting={starting()} worried={worried()} />
            <Show when={!onboarding()} fallback={<OnboardingPanel />}>
              <Greeting />
              <h1 class="home-title">
                {mode() === "practice" ? "O que você quer praticar?" : "O que você quer entender?"}
              </h1>
              <p class="home-lede">
                {mode() === "practice"
                  ? "Problemas variados, sem dizer qual método usar, com dicas só quando você travar."
                  : "O tutor descobre até onde vai o seu entendimento e ensina a partir dali, um passo por vez."}
              </p>
              <Show when={worried()}>
                <WorriedButton />
              </Show>
              <GoalBox mode={mode()} starting={starting()} onStart={start} onPickPdf={pickPdf} />
              <div class="home-board">
                <ContinueColumn onPickPdf={pickPdf} />
                <TodayColumn />
              </div>
            </Show>
          </div>
        </div>
      </div>
    </Screen>
  );
}

export default HomeView;

function Hero(props: { starting: boolean; worried: boolean }) {
  let box!: HTMLDivElement;
  const [hovered, setHovered] = createSignal(false);
  const [excited, setExcited] = createSignal(false);
  const [look, setLook] = createSignal<Look>({ x: 0, y: 0 });
  let excitedTimer: ReturnType<typeof setTimeout> | undefined;

  const mood = (): Mood => {
    if (props.starting) return "thinking";
    if (excited()) return "excited";
    if (hovered()) return "happy";
    if (props.worried) return "worried";
    return "idle";
  };

  const onMove = (e: PointerEvent) => {
    const r = box.getBoundingClientRect();
    setLook(heroLook(e.clientX, e.clientY, r.left + r.width / 2, r.top + r.height / 2));
  };
  const onLeave = (e: MouseEvent) => {
    if (!e.relatedTarget) setLook({ x: 0, y: 0 });
  };
  onMount(() => {
    window.addEventListener("pointermove", onMove);
    document.addEventListener("mouseout", onLeave);
  });
  onCleanup(() => {
    clearTimeout(excitedTimer);
    window.removeEventListener("pointermove", onMove);
    document.removeEventListener("mouseout", onLeave);
  });

  return (
    <div
      ref={box}
      class="home-hero"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onClick={() => {
        clearTimeout(excitedTimer);
        setExcited(true);
        excitedTimer = setTimeout(() => setExcited(false), EXCITED_MS);
      }}
    >
      <HeroMascot mood={mood()} look={look()} />
    </div>
  );
}

function Greeting() {
  const name = () => {
    const full = account()?.name;
    return typeof full === "string" ? (full.trim().split(/\s+/)[0] ?? "") : "";
  };
  return <p class="home-greeting">{greeting() + (name() ? ", " + name() : "")}</p>;
}

function WorriedButton() {
  const own = () => settings()?.teacher.provider_id !== "vardel";
  return (
    <button class="home-worried" onClick={() => openSettings(own() ? "models" : "account")}>
      <Icon name="key" size={16} />
      {own()
        ? "Adicione uma chave de API ou um modelo local para o tutor responder"
        : "Entre na sua conta para o tutor responder"}
      <Icon name="arrowRight" size={15} />
    </button>
  );
}

// ---------------------------------------------------------------------------------------------
// Goal box

function GoalBox(props: { mode: SessionMode; starting: boolean; onStart: () => void; onPickPdf?: () => void }) {
  let materialBox!: HTMLDivElement;
  const menu = createPopover(() => materialBox);
  const placeholder = () =>
    pendingDoc()
      ? "O que estudar nele? Ex.: capítulo 3. Deixe vazio para o material inteiro"
      : props.mode === "practice"
        ? "Ex.: integrais por substituição"
        : "Ex.: por que a regra da cadeia funciona";
  const canStart = () => !props.starting && (goalSeed().trim() !== "" || pendingDoc() !== null);
  const model = () => settings()?.teacher.model ?? "";

  let goalInput!: HTMLTextAreaElement;
  const pick = (doc: Doc) => {
    setPendingDoc(doc);
    menu.close();
    focusGoal();
  };

  return (
    <div class="goal-box" classList={{ busy: props.starting }}>
      <Show when={pendingDoc()}>
        {(doc) => (
          <div class="goal-doc">
            <span class="goal-doc-badge">PDF</span>
            <span class="goal-doc-text">
              <strong>{doc().title}</strong>
              <small>{materialNote(doc().pages)}</small>
            </span>
            <button
              class="icon-btn"
              title="Tirar o material"
              aria-label="Tirar o material"
              onClick={() => setPendingDoc(null)}
            >
              <Icon name="x" size={16} />
            </button>
          </div>
        )}
      </Show>
      <textarea
        ref={goalInput}
        id="goal-input"
        class="goal-input"
        rows={2}
        placeholder={placeholder()}
        value={goalSeed()}
        onInput={(e) => setGoalSeed(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (isSubmitKey(e)) {
            e.preventDefault();
            props.onStart();
          }
        }}
      />
      <div class="goal-actions">
        <button class="chip-btn" title="Trocar o modelo do tutor" onClick={() => openSettings("models")}>
          <Icon name="sparkle" size={14} />
          {model() ? modelName(model()) : "Escolher modelo"}
        </button>
        <div ref={materialBox} class="goal-material">
          <button
            class="chip-btn"
            classList={{ active: pendingDoc() !== null }}
            title="Estudar a partir de um PDF"
            aria-haspopup="menu"
            aria-expanded={menu.open()}
            onClick={menu.toggle}
          >
            <Icon name="book" size={14} />
            Material
          </button>
          <Show when={menu.open()}>
            <div class="popover material-menu" role="menu">
              <Show when={props.onPickPdf}>
                {(pick) => (
                  <button
                    role="menuitem"
                    class="popover-item"
                    onClick={() => {
                      menu.close();
                      pick()();
                    }}
                  >
                    <Icon name="plus" />
                    <span>
                      <strong>Importar PDF…</strong>
                      <small>ou solte na janela</small>
                    </span>
                  </button>
                )}
              </Show>
              <Show when={docs().length > 0}>
                <p class="popover-heading">Da biblioteca</p>
                <For each={docs().slice(0, MENU_DOCS)}>
                  {(doc) => (
                    <button
                      role="menuitemradio"
                      aria-checked={pendingDoc()?.id === doc.id}
                      class="popover-item material-doc"
                      onClick={() => pick(doc)}
                    >
                      <Icon name={pendingDoc()?.id === doc.id ? "check" : "fileText"} />
                      <span>
                        <strong>{doc.title}</strong>
                        <small>{formatNumber(doc.pages)} p.</small>
                      </span>
                    </button>
                  )}
                </For>
              </Show>
            </div>
          </Show>
        </div>
        <span class="goal-spacer" />
        <MicButton field={() => goalInput} size={16} />
        <kbd class="goal-hint">Enter para começar</kbd>
        <button class="btn primary goal-start" disabled={!canStart()} onClick={() => props.onStart()}>
          Começar
          <Icon name="arrowRight" size={16} />
        </button>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// The board below the goal box

function ContinueColumn(props: { onPickPdf?: () => void }) {
  const list = () => sessions();
  const shown = () => list().slice(0, CONTINUE_LIMIT);
  const ideas = createMemo(() => starters(readTutorPrefs(settings()).area, list().length));
  const useStarter = (text: string) => {
    setGoalSeed(text);
    focusGoal();
  };

  return (
    <section class="home-col continue-col" aria-label={list().length ? "Continuar" : "Ideias para começar"}>
      <header class="col-head">
        <h2>{list().length ? "Continuar" : "Ideias para começar"}</h2>
        <Show when={list().length > CONTINUE_LIMIT}>
          <button class="link" onClick={() => setDrawerOpen(true)}>
            Ver todas ({list().length})
          </button>
        </Show>
      </header>
      <For each={shown()}>{(s) => <SessionRowView session={s} />}</For>
      <Show when={list().length < 3}>
        <Show when={list().length > 0}>
          <h3 class="col-sub">Ou comece algo novo</h3>
        </Show>
        <For each={ideas()}>
          {(text) => (
            <button class="home-row starter" onClick={() => useStarter(text)}>
              <Icon name="sparkle" size={15} />
              <span class="row-title">{text}</span>
              <Icon name="arrowRight" size={15} class="row-go" />
            </button>
          )}
        </For>
        <Show when={props.onPickPdf}>
          {(pick) => (
            <button class="home-row starter pdf-row" onClick={() => pick()()}>
              <Icon name="fileText" size={15} />
              <span class="row-title">Estudar a partir de um PDF seu</span>
              <Icon name="arrowRight" size={15} class="row-go" />
            </button>
          )}
        </Show>
      </Show>
    </section>
  );
}

function SessionRowView(props: { session: Session }) {
  const row = () => sessionRow(props.session);
  const percent = () => {
    const st = row().steps;
    return st ? Math.round((100 * st.done) / st.total) : 0;
  };
  return (
    <div class="home-row session-row">
      <button
        class="row-open"
        title={props.session.goal}
        onClick={() => navigate({ name: "session", id: props.session.id })}
      >
        <i class={`dot dot-${row().dot} row-dot`} aria-hidden="true" />
        <span class="row-body">
          <span class="row-title">{props.session.title}</span>
          <span class="row-meta">
            <Show when={props.session.subject}>
              <span class="subject-chip">{props.session.subject}</span>
            </Show>
            <span>{row().meta}</span>
          </span>
          <Show when={row().steps}>
            <span class="row-bar" aria-hidden="true">
              <i style={{ width: `${percent()}%` }} />
            </span>
          </Show>
        </span>
      </button>
      <button
        class="icon-btn row-trash"
        title="Apagar sessão"
        aria-label={"Apagar " + props.session.title}
        onClick={() => void trashSession(props.session).catch(() => {})}
      >
        <Icon name="trash" size={16} />
      </button>
    </div>
  );
}

function TodayColumn() {
  const streak = () => streakView(activity());
  const grid = createMemo(() => activityGrid(activity()));
  const review = () => reviewButton(reviewStats());
  return (
    <section class="home-col today-col" aria-label="Hoje">
      <header class="col-head">
        <h2>Hoje</h2>
        <Show when={streak().best}>
          <span class="col-note">{streak().best}</span>
        </Show>
      </header>
      <div class="streak" classList={{ lit: streak().lit }}>
        <Icon name="flame" size={26} class="streak-flame" />
        <span>
          <strong>{streak().count}</strong>
          <small>{streak().hint}</small>
        </span>
      </div>
      <div class="activity-grid" role="img" aria-label="Dias de estudo nas últimas 18 semanas">
        <For each={grid()}>
          {(column) => (
            <div class="activity-col">
              <For each={column}>
                {(cell) => (
                  <i
                    class={`activity-cell l${cell.level}`}
                    classList={{ today: cell.today, future: cell.future }}
                    title={cell.title ?? undefined}
                  />
                )}
              </For>
            </div>
          )}
        </For>
      </div>
      <button
        class="review-btn"
        classList={{ due: review().action !== null }}
        onClick={() => navigate({ name: "review" })}
      >
        <Icon name="repeat" size={18} />
        <span class="review-text">
          <strong>{review().title}</strong>
          <small>{review().sub}</small>
        </span>
        <Show when={review().action}>
          <span class="review-action">{review().action}</span>
        </Show>
      </button>
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// Onboarding

function OnboardingPanel() {
  const [chosen, setChosen] = createSignal<StudyArea | null>(null);
  const [text, setText] = createSignal("");
  const [saving, setSaving] = createSignal(false);
  let field: HTMLTextAreaElement | undefined;

  async function save(a: StudyArea, words: string) {
    const current = settings();
    if (saving() || !current) return;
    setSaving(true);
    try {
      await cmd.settingsSave(withOnboarding(current, a, words));
      await loadSettings();
    } catch {
      // The panel stays for another try.
    } finally {
      setSaving(false);
    }
  }

  const choose = (a: StudyArea) => {
    setChosen(a);
    focusLater(() => field);
  };

  return (
    <div class="onboarding">
      <Show
        when={chosen()}
        fallback={
          <>
            <h1 class="home-title">Boas-vindas ao Vardel</h1>
            <p class="home-lede">Para o tutor acertar nos exemplos e no ritmo: você está estudando para quê?</p>
            <div class="area-list" role="radiogroup" aria-label="Área de estudo">
              <For each={AREAS}>
                {(a) => (
                  <button role="radio" aria-checked="false" class="area-option" onClick={() => choose(a)}>
                    <Icon name={a.icon} size={20} />
                    <span>
                      <strong>{a.label}</strong>
                      <small>{a.blurb}</small>
                    </span>
                  </button>
                )}
              </For>
            </div>
            {/* Held at the foot of a short window, over the areas that scroll under it. */}
            <div class="onboarding-foot">
              <button
                class="link onboarding-skip"
                disabled={saving()}
                onClick={() =>
                  save(
                    AREAS.find((a) => a.id === "livre")!,
                    "",
                  )
                }
              >
                Pular
              </button>
            </div>
          </>
        }
      >
        {(a) => (
          <>
            <h1 class="home-title">{a().label}</h1>
            <p class="home-lede">
              Conte em uma frase o que você estuda e onde tem mais dificuldade. O tutor lê isso antes de cada aula.
            </p>
            <textarea
              ref={field}
              class="onboarding-text"
              rows={3}
              maxLength={600}
              placeholder={a().example}
              value={text()}
              onInput={(e) => setText(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (isSubmitKey(e)) {
                  e.preventDefault();
                  if (text().trim() !== "") void save(a(), text());
                }
              }}
            />
            <div class="onboarding-actions">
              <button class="btn ghost" onClick={() => setChosen(null)}>
                Voltar
              </button>
              <span class="goal-spacer" />
              <button class="btn" disabled={saving()} onClick={() => save(a(), "")}>
                Agora não
              </button>
              <button class="btn primary" disabled={saving() || text().trim() === ""} onClick={() => save(a(), text())}>
                Começar
              </button>
            </div>
            <p class="hint">Dá para mudar depois em Configurações › Tutor.</p>
          </>
        )}
      </Show>
    </div>
  );
}
