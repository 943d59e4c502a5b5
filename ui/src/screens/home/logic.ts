// What the home screen decides without a DOM: the study areas, starting a session (title,
// goal, opening message), saving the onboarding answers, whether the tutor can answer, the
// rows of sessions and starters, the streak texts, the activity grid and the review button.
import type {
  AccountRecord,
  ActivityStats,
  Document,
  ReviewStats,
  Session,
  SessionMode,
  Settings,
} from "../../api/commands";
import type { IconName } from "../../components/icons/Icon";
import { readTutorPrefs } from "../../api/tutorPrefs";
import { openingBody, type UserBody } from "../../tutor/body";
import { endSentence, formatAgo, formatDay, localDate, localMidnight, plural } from "../../lib/format";
import { dotKind, phaseLabel } from "../../shell/drawer";

export interface StudyArea {
  id: string;
  label: string;
  blurb: string;
  /** Added to the learner's description for the tutor. */
  about: string;
  /** Placeholder of the onboarding sentence. */
  example: string;
  suggestions: string[];
  icon: IconName;
}

export const AREAS: readonly StudyArea[] = [
  {
    id: "enem",
    label: "ENEM e vestibular",
    blurb: "Revisar o ensino médio e treinar para a prova",
    about: "Estudo para o ENEM e vestibulares.",
    example: "Ex.: 3º ano, quero Medicina. Física é o meu ponto fraco.",
    suggestions: [
      "Funções do 1º e 2º grau",
      "Estequiometria sem decorar",
      "Leis de Newton com exemplos do dia a dia",
      "Como montar a redação do ENEM",
      "Porcentagem e juros compostos",
    ],
    icon: "target",
  },
  {
    id: "faculdade",
    label: "Faculdade",
    blurb: "Acompanhar as disciplinas e passar nas provas",
    about: "Estou na faculdade.",
    example: "Ex.: Engenharia Civil, 2º período. Cálculo I está difícil.",
    suggestions: [
      "Por que a regra da cadeia funciona",
      "Limites e continuidade",
      "Produto vetorial e onde ele aparece",
      "Matrizes e sistemas lineares",
      "Probabilidade condicional e Bayes",
    ],
    icon: "book",
  },
  {
    id: "concurso",
    label: "Concurso público",
    blurb: "Cobrir o edital com método",
    about: "Estudo para concursos públicos.",
    example: "Ex.: área fiscal, prova em março. Raciocínio lógico me trava.",
    suggestions: [
      "Lógica proposicional e tabelas-verdade",
      "Regra de três e porcentagem",
      "Crase sem medo",
      "Princípios da administração pública",
      "Juros simples e compostos",
    ],
    icon: "flag",
  },
  {
    id: "escola",
    label: "Escola",
    blurb: "Entender a matéria da aula e fazer a lição",
    about: "Estou na escola.",
    example: "Ex.: 8º ano. Tenho prova de matemática semana que vem.",
    suggestions: [
      "Frações sem complicação",
      "Equações do 1º grau",
      "Fotossíntese passo a passo",
      "Brasil Colônia: o essencial",
      "Como interpretar um texto",
    ],
    icon: "pen",
  },
  {
    id: "livre",
    label: "Por conta própria",
    blurb: "Curiosidade, trabalho ou um assunto novo",
    about: "Estudo por conta própria.",
    example: "Ex.: trabalho com marketing e quero entender estatística.",
    suggestions: [
      "Como a inflação funciona",
      "Primeiros passos em Python",
      "Estatística para ler notícias",
      "Por que o céu é azul",
      "Como a memória funciona",
    ],
    icon: "sparkle",
  },
];

export const areaById = (id: string) => AREAS.find((a) => a.id === id);

// ---------------------------------------------------------------------------------------------
// Starting a session

export const TITLE_MAX = 64;

/** What a session started from the goal box is made of; null when there is nothing to study. */
export interface SessionStart {
  title: string;
  goal: string;
  mode: SessionMode;
  docId: string | null;
  opening: UserBody;
}

export function sessionStart(
  goalText: string,
  doc: Pick<Document, "id" | "title"> | null,
  mode: SessionMode,
): SessionStart | null {
  const typed = goalText.trim();
  const goal = typed !== "" ? typed : doc ? `o conteúdo de "${doc.title}"` : "";
  if (goal === "") return null;
  const full = typed !== "" ? typed : doc!.title;
  const title = full.length > TITLE_MAX ? full.slice(0, TITLE_MAX - 3) + "…" : full;
  return { title, goal, mode, docId: doc?.id ?? null, opening: openingBody(mode, goal, doc?.title ?? null) };
}

/** The line under the pending material's title in the goal box. */
export function materialNote(pages: number): string {
  return `${plural(pages, "página", "páginas")} · o tutor ensina a partir deste material`;
}

export interface StartDeps {
  sessionCreate(title: string, goal: string, mode: SessionMode, docId: string | null): Promise<Session>;
  messageAdd(sessionId: string, role: "user", body: UserBody): Promise<unknown>;
  reloadAll(): Promise<void>;
  /** Clears the goal text and the pending document. */
  clearGoal(): void;
  openSession(id: string): void;
}

/**
 * Creates the session and its opening message, then opens it; the session view runs the
 * first turn. False when it failed (the goal stays for another try).
 */
export async function startSession(start: SessionStart, deps: StartDeps): Promise<boolean> {
  try {
    const session = await deps.sessionCreate(start.title, start.goal, start.mode, start.docId);
    await deps.messageAdd(session.id, "user", start.opening);
    deps.clearGoal();
    // The new session opens even when the lists could not be refreshed.
    await deps.reloadAll().catch(() => {});
    deps.openSession(session.id);
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Onboarding and readiness

export const ABOUT_MAX = 600;

/** The area's sentence, the learner's words and what was there before, in at most 600 characters. */
export function onboardingAbout(area: StudyArea, text: string, earlier: string): string {
  return [area.about, text.trim(), earlier.trim()]
    .filter((s) => s !== "")
    .join(" ")
    .slice(0, ABOUT_MAX);
}

/** The settings with the tutor preferences' area and description replaced. */
export function withOnboarding(settings: Settings, area: StudyArea, text: string): Settings {
  const prefs = readTutorPrefs(settings);
  return { ...settings, tutor: { ...prefs, area: area.id, about: onboardingAbout(area, text, prefs.about) } };
}

/** Whether the chosen tutor can answer: a model, and an account or a usable provider of one's own. */
export function tutorCanAnswer(settings: Settings, account: AccountRecord | null): boolean {
  const { provider_id, model } = settings.teacher;
  if (!model) return false;
  if (provider_id === "vardel") return account !== null;
  const provider = settings.providers.find((p) => p.id === provider_id);
  return provider !== undefined && (provider.kind !== "anthropic" || provider.has_key === true);
}

/** Worried: everything needed is known, and the tutor cannot answer. */
export function homeWorried(settings: Settings | null, account: AccountRecord | null | undefined): boolean {
  return settings !== null && account !== undefined && !tutorCanAnswer(settings, account);
}

// ---------------------------------------------------------------------------------------------
// Sessions to continue and starters

export const CONTINUE_LIMIT = 4;

export interface SessionRow {
  /** "practice" for practice sessions, else the phase. */
  dot: string;
  status: string;
  /** Plan steps other than those already known; null without any. */
  steps: { done: number; total: number } | null;
  /** The status, the steps and how long ago, as one line. */
  meta: string;
}

export function sessionRow(s: Session, now = Date.now()): SessionRow {
  const status = phaseLabel(s);
  const counted = (s.plan?.nodes ?? []).filter((n) => n.status !== "known");
  const steps =
    counted.length > 0 ? { done: counted.filter((n) => n.status === "done").length, total: counted.length } : null;
  const stepText = steps ? ` · ${steps.done} de ${steps.total} passos` : "";
  return { dot: dotKind(s), status, steps, meta: `${status}${stepText} · ${formatAgo(s.updated_at, now)}` };
}

/** Starters under fewer than three sessions: of the chosen area, or one of each of the first four areas. */
export function starters(areaId: string, sessionCount: number): string[] {
  if (sessionCount >= 3) return [];
  const area = areaById(areaId);
  const pool = area ? area.suggestions.slice(0, 4) : AREAS.slice(0, 4).map((a) => a.suggestions[0]);
  return pool.slice(0, 4 - Math.min(sessionCount, 2));
}

export const activeCount = (sessions: readonly Session[]) => sessions.filter((s) => s.phase !== "done").length;

// ---------------------------------------------------------------------------------------------
// Streak, activity grid and reviews

export interface StreakView {
  lit: boolean;
  count: string;
  hint: string;
  /** "Recorde: N dias" when the best streak is above one. */
  best: string | null;
}

export function streakView(stats: ActivityStats | null): StreakView {
  const streak = stats?.streak ?? 0;
  const today = stats?.today ?? false;
  return {
    lit: today,
    count: streak === 1 ? "1 dia seguido" : `${streak} dias seguidos`,
    hint: today
      ? "Hoje já conta. Volte amanhã para continuar."
      : streak > 0
        ? "Estude hoje para não perder a sequência."
        : "Responda numa sessão ou revise uma ideia para começar.",
    best: stats && stats.best > 1 ? `Recorde: ${stats.best} dias` : null,
  };
}

export const GRID_WEEKS = 18;
/** Days from the first cell to the Sunday that starts the current week. */
const GRID_LEAD_DAYS = 119;

export function activityLevel(count: number): number {
  if (count <= 0) return 0;
  if (count <= 2) return 1;
  if (count <= 6) return 2;
  if (count <= 14) return 3;
  return 4;
}

export interface ActivityCell {
  date: string;
  level: number;
  today: boolean;
  future: boolean;
  /** Nothing for future days. */
  title: string | null;
}

/** 18 columns of 7 days (Sunday first), the last column holding the current week. */
export function activityGrid(stats: ActivityStats | null, now: Date = new Date()): ActivityCell[][] {
  const counts = new Map((stats?.days ?? []).map((d) => [d.day, d]));
  const todayKey = localDate(now);
  const first = localMidnight(now, -(now.getDay() + GRID_LEAD_DAYS));
  const columns: ActivityCell[][] = [];
  for (let c = 0; c < GRID_WEEKS; c++) {
    const column: ActivityCell[] = [];
    for (let r = 0; r < 7; r++) {
      const t = localMidnight(first, 7 * c + r);
      const date = localDate(new Date(t));
      const future = date > todayKey;
      const day = counts.get(date);
      const messages = day?.messages ?? 0;
      const reviews = day?.reviews ?? 0;
      const parts = [
        ...(messages > 0 ? [plural(messages, "resposta", "respostas")] : []),
        ...(reviews > 0 ? [plural(reviews, "revisão", "revisões")] : []),
      ];
      column.push({
        date,
        level: future ? 0 : activityLevel(messages + reviews),
        today: date === todayKey,
        future,
        title: future ? null : `${formatDay(t)}: ${parts.length ? parts.join(", ") : "sem estudo"}`,
      });
    }
    columns.push(column);
  }
  return columns;
}

export interface ReviewButtonView {
  title: string;
  sub: string;
  /** "Revisar" when ideas are due. */
  action: string | null;
}

export function reviewButton(stats: ReviewStats | null): ReviewButtonView {
  const due = stats?.due ?? 0;
  if (due > 0)
    return {
      title: plural(due, "ideia para revisar", "ideias para revisar"),
      sub: "Leva poucos minutos.",
      action: "Revisar",
    };
  const next = stats?.next_due ?? null;
  return {
    title: "Revisão em dia",
    sub: next !== null ? endSentence(`Próxima em ${formatDay(next)}`) : "O que você aprende nas sessões volta aqui.",
    action: null,
  };
}

// ---------------------------------------------------------------------------------------------
// The hero mascot's gaze

const clamp1 = (v: number) => Math.max(-1, Math.min(1, v));

/** Where the mascot looks for a pointer at (px, py): right and up are positive. */
export const heroLook = (px: number, py: number, cx: number, cy: number) => ({
  x: clamp1((px - cx) / 420),
  y: clamp1(-(py - cy) / 320),
});
