import { describe, expect, it, vi } from "vitest";
import type { ActivityStats, Provider, Session, Settings } from "../../api/commands";
import {
  activityGrid,
  activityLevel,
  AREAS,
  areaById,
  homeWorried,
  materialNote,
  onboardingAbout,
  reviewButton,
  sessionRow,
  sessionStart,
  startSession,
  starters,
  streakView,
  withOnboarding,
  type StartDeps,
} from "./logic";

const doc = { id: "d1", title: "Cálculo" };

describe("sessionStart", () => {
  it.each<[string, string, typeof doc | null, "teach" | "practice", object | null]>([
    [
      "a typed goal",
      "  derivadas ",
      null,
      "teach",
      { title: "derivadas", goal: "derivadas", docId: null, opening: { text: "Quero entender: derivadas" } },
    ],
    ["practice", "integrais", null, "practice", { title: "integrais", opening: { text: "Quero praticar: integrais" } }],
    [
      "an empty goal with a document",
      " ",
      doc,
      "teach",
      {
        title: "Cálculo",
        goal: 'o conteúdo de "Cálculo"',
        docId: "d1",
        opening: { text: 'Quero entender: o conteúdo de "Cálculo"\n(material: "Cálculo")' },
      },
    ],
    [
      "a goal and a document",
      "capítulo 3",
      doc,
      "teach",
      { title: "capítulo 3", opening: { text: 'Quero entender: capítulo 3\n(material: "Cálculo")' } },
    ],
    ["nothing to study", "   ", null, "teach", null],
  ])("%s", (_, goal, d, mode, expected) => {
    const start = sessionStart(goal, d, mode);
    if (expected === null) expect(start).toBeNull();
    else expect(start).toMatchObject(expected);
  });

  it("cuts titles longer than 64 to 61 characters and an ellipsis", () => {
    const g64 = "x".repeat(64);
    expect(sessionStart(g64, null, "teach")!.title).toBe(g64);
    const title = sessionStart("y".repeat(70), null, "teach")!.title;
    expect([title.length, title.endsWith("y…")]).toEqual([62, true]);
  });

  it.each([
    [1, "1 página · o tutor ensina a partir deste material"],
    [3, "3 páginas · o tutor ensina a partir deste material"],
    [1200, "1.200 páginas · o tutor ensina a partir deste material"],
  ])("notes a material of %s pages as %s", (pages, text) => expect(materialNote(pages)).toBe(text));
});

describe("startSession", () => {
  const start = sessionStart("derivadas", null, "teach")!;
  function deps(over: Partial<StartDeps> = {}) {
    const log: string[] = [];
    const d: StartDeps = {
      sessionCreate: vi.fn(async (title, goal, mode, docId) => {
        log.push(`create ${title}|${goal}|${mode}|${docId}`);
        return { id: "s9" } as Session;
      }),
      messageAdd: vi.fn(async (id, role, body) => log.push(`add ${id} ${role} ${body.text}`)),
      reloadAll: vi.fn(async () => void log.push("reload")),
      clearGoal: () => log.push("clear"),
      openSession: (id) => log.push(`open ${id}`),
      ...over,
    };
    return { d, log };
  }

  it("creates, adds the opening message, clears, reloads and opens", async () => {
    const { d, log } = deps();
    expect(await startSession(start, d)).toBe(true);
    expect(log).toEqual([
      "create derivadas|derivadas|teach|null",
      "add s9 user Quero entender: derivadas",
      "clear",
      "reload",
      "open s9",
    ]);
  });

  it("keeps the goal and opens nothing when the opening message fails", async () => {
    const { d, log } = deps({ messageAdd: vi.fn(async () => Promise.reject("database lock poisoned")) });
    expect(await startSession(start, d)).toBe(false);
    expect(log).toEqual(["create derivadas|derivadas|teach|null"]);
  });

  it("still opens the new session when the lists cannot be reloaded", async () => {
    const { d, log } = deps({ reloadAll: vi.fn(async () => Promise.reject("x")) });
    expect(await startSession(start, d)).toBe(true);
    expect(log.at(-1)).toBe("open s9");
  });
});

const settings = (over: Partial<Settings> = {}): Settings => ({
  providers: [],
  teacher: { provider_id: "vardel", model: "claude-haiku-5-5" },
  vision: { provider_id: "", model: "" },
  prices: {},
  tutor: { about: " Gosto de exemplos. ", level: "deep" },
  ...over,
});

describe("onboarding", () => {
  it("stores the area and joins the descriptions", () => {
    const saved = withOnboarding(settings(), areaById("faculdade")!, "  Engenharia, 2º período ");
    expect(saved.tutor).toMatchObject({
      area: "faculdade",
      about: "Estou na faculdade. Engenharia, 2º período Gosto de exemplos.",
      level: "deep",
    });
    // "Agora não" and "Pular" save no words of the learner.
    expect(withOnboarding(settings({ tutor: {} }), areaById("livre")!, "").tutor).toMatchObject({
      area: "livre",
      about: "Estudo por conta própria.",
    });
  });

  it("keeps the description within 600 characters", () => {
    expect(onboardingAbout(AREAS[0], "a".repeat(700), "").length).toBe(600);
  });
});

describe("readiness", () => {
  const own = (kind: string, has_key: boolean): Provider => ({
    id: "p",
    kind,
    name: "P",
    base_url: "",
    api_key: "",
    has_key,
  });
  it.each<[string, Settings | null, object | null | undefined, boolean]>([
    ["signed in", settings(), { email: "a@b" }, false],
    ["signed out", settings(), null, true],
    ["account not known yet", settings(), undefined, false],
    ["settings not known yet", null, null, false],
    ["no model", settings({ teacher: { provider_id: "vardel", model: "" } }), { email: "a@b" }, true],
    [
      "an anthropic provider without a key",
      settings({ providers: [own("anthropic", false)], teacher: { provider_id: "p", model: "m" } }),
      null,
      true,
    ],
    [
      "an anthropic provider with a key",
      settings({ providers: [own("anthropic", true)], teacher: { provider_id: "p", model: "m" } }),
      null,
      false,
    ],
    [
      "a local openai provider",
      settings({ providers: [own("openai", false)], teacher: { provider_id: "p", model: "m" } }),
      null,
      false,
    ],
    ["a provider that is gone", settings({ teacher: { provider_id: "p", model: "m" } }), { email: "a@b" }, true],
  ])("%s", (_, s, account, worried) => {
    expect(homeWorried(s, account as never)).toBe(worried);
  });
});

describe("sessions and starters", () => {
  const s = (over: Partial<Session>): Session => ({
    id: "s",
    title: "T",
    goal: "g",
    mode: "teach",
    phase: "teach",
    plan: null,
    created_at: 0,
    updated_at: 0,
    message_count: 0,
    doc_id: null,
    subject: null,
    ...over,
  });
  const NOW = 10 * 3600_000;

  it("describes a row by phase, steps other than known, and age", () => {
    const plan = {
      goal: "g",
      nodes: [
        { id: "a", status: "known" },
        { id: "b", status: "done" },
        { id: "c", status: "current" },
      ],
    };
    expect(sessionRow(s({ plan, updated_at: NOW - 2 * 3600_000 }), NOW)).toEqual({
      dot: "teach",
      status: "Ensinando",
      steps: { done: 1, total: 2 },
      meta: "Ensinando · 1 de 2 passos · há 2 h",
    });
    expect(sessionRow(s({ mode: "practice", phase: "practice", updated_at: NOW }), NOW)).toMatchObject({
      dot: "practice",
      steps: null,
      meta: "Prática · agora",
    });
  });

  it.each<[string, number, string[]]>([
    [
      "",
      0,
      [
        "Funções do 1º e 2º grau",
        "Por que a regra da cadeia funciona",
        "Lógica proposicional e tabelas-verdade",
        "Frações sem complicação",
      ],
    ],
    [
      "escola",
      0,
      ["Frações sem complicação", "Equações do 1º grau", "Fotossíntese passo a passo", "Brasil Colônia: o essencial"],
    ],
    ["escola", 1, ["Frações sem complicação", "Equações do 1º grau", "Fotossíntese passo a passo"]],
    ["escola", 2, ["Frações sem complicação", "Equações do 1º grau"]],
    ["escola", 3, []],
  ])("starters of area %j with %i sessions", (area, count, expected) => {
    expect(starters(area, count)).toEqual(expected);
  });
});

describe("today", () => {
  it.each<[string, ActivityStats | null, object]>([
    [
      "no statistics",
      null,
      {
        lit: false,
        count: "0 dias seguidos",
        hint: "Responda numa sessão ou revise uma ideia para começar.",
        best: null,
      },
    ],
    [
      "today counts",
      { days: [], streak: 1, best: 1, today: true },
      { lit: true, count: "1 dia seguido", hint: "Hoje já conta. Volte amanhã para continuar.", best: null },
    ],
    [
      "a streak to keep",
      { days: [], streak: 4, best: 9, today: false },
      {
        lit: false,
        count: "4 dias seguidos",
        hint: "Estude hoje para não perder a sequência.",
        best: "Recorde: 9 dias",
      },
    ],
  ])("streak with %s", (_, stats, expected) => {
    expect(streakView(stats)).toEqual(expected);
  });

  it("levels activity counts", () => {
    expect([0, 1, 2, 3, 6, 7, 14, 15, 99].map(activityLevel)).toEqual([0, 1, 1, 2, 2, 3, 3, 4, 4]);
  });

  it("lays out 18 weeks from the Sunday 17 weeks before this one", () => {
    // Thursday 17 December 2026.
    const now = new Date(2026, 11, 17, 15, 0);
    const stats: ActivityStats = {
      days: [
        { day: "2026-12-15", reviews: 1, messages: 2 },
        { day: "2026-08-16", reviews: 0, messages: 1 },
      ],
      streak: 0,
      best: 0,
      today: false,
    };
    const grid = activityGrid(stats, now);
    expect([grid.length, grid.every((c) => c.length === 7)]).toEqual([18, true]);
    expect(grid[0][0]).toMatchObject({ date: "2026-08-16", level: 1, title: "16 de ago.: 1 resposta" });
    expect(grid[17][2]).toMatchObject({ date: "2026-12-15", level: 2, title: "15 de dez.: 2 respostas, 1 revisão" });
    expect(grid[17][4]).toMatchObject({ date: "2026-12-17", today: true, title: "17 de dez.: sem estudo" });
    expect(grid[17][5]).toMatchObject({ date: "2026-12-18", future: true, title: null });
  });

  it("labels the review button", () => {
    expect(reviewButton({ due: 1, done_today: 0, total: 3, next_due: null })).toEqual({
      title: "1 ideia para revisar",
      sub: "Leva poucos minutos.",
      action: "Revisar",
    });
    expect(reviewButton({ due: 5, done_today: 0, total: 9, next_due: null }).title).toBe("5 ideias para revisar");
    expect(reviewButton({ due: 0, done_today: 0, total: 3, next_due: new Date(2026, 11, 20).getTime() })).toEqual({
      title: "Revisão em dia",
      sub: "Próxima em 20 de dez.",
      action: null,
    });
    expect(reviewButton(null).sub).toBe("O que você aprende nas sessões volta aqui.");
  });
});
