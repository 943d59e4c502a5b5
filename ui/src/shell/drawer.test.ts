import { describe, expect, it } from "vitest";
import type { Session } from "../api/commands";
import { filterSessions, groupByDate, groupBySubject, listWindow, messageCount, phaseLabel, dotKind } from "./drawer";

const DAY = 86_400_000;
const now = new Date(2026, 11, 17, 15, 0).getTime();
const midnight = new Date(2026, 11, 17).getTime();

function session(over: Partial<Session>): Session {
  return {
    id: over.title ?? "s",
    title: "Sessão",
    goal: "",
    mode: "teach",
    phase: "probe",
    plan: null,
    created_at: 0,
    updated_at: now,
    message_count: 0,
    doc_id: null,
    subject: null,
    ...over,
  };
}

describe("drawer filter", () => {
  const list = [
    session({ title: "Derivadas", goal: "entender a regra da cadeia", subject: "Cálculo" }),
    session({ title: "Verbos", goal: "Pretérito PERFEITO", subject: null }),
    session({ title: "Mitose", goal: "", subject: "Biologia" }),
  ];
  it.each([
    ["", ["Derivadas", "Verbos", "Mitose"]],
    ["   ", ["Derivadas", "Verbos", "Mitose"]],
    ["  CADEIA ", ["Derivadas"]], // goal, trimmed, any case
    ["perfeito", ["Verbos"]],
    ["biologia", ["Mitose"]], // subject
    ["cálculo", ["Derivadas"]],
    ["derivadas entender", ["Derivadas"]], // title and goal joined by a blank
    ["null", []], // an absent subject is empty, not the word
    ["zzz", []],
  ])("%j shows %j", (filter, titles) => {
    expect(filterSessions(list, filter).map((s) => s.title)).toEqual(titles);
  });
});

describe("drawer groups", () => {
  it("groups by date in a fixed order, leaving empty groups out and keeping the list order", () => {
    const list = [
      session({ title: "a", updated_at: now - 60_000 }),
      session({ title: "old", updated_at: midnight - 40 * DAY }),
      session({ title: "b", updated_at: midnight - 3 * DAY }),
      session({ title: "c", updated_at: midnight - 1 }),
      session({ title: "d", updated_at: midnight + 1 }),
    ];
    const groups = groupByDate(list, now).map((g) => [g.label, g.sessions.map((s) => s.title)]);
    expect(groups).toEqual([
      ["Hoje", ["a", "d"]],
      ["Ontem", ["c"]],
      ["Últimos 7 dias", ["b"]],
      ["Mais antigas", ["old"]],
    ]);
  });

  it("groups 30 sessions by subject in pt-BR order with the ones without a subject last", () => {
    const subjects = ["Química", "álgebra", null, "Biologia", "Zoologia", "Ética", null];
    const list = Array.from({ length: 30 }, (_, i) =>
      session({ title: `s${i}`, subject: subjects[i % subjects.length] }),
    );
    const groups = groupBySubject(list);
    expect(groups.map((g) => g.label)).toEqual(["álgebra", "Biologia", "Ética", "Química", "Zoologia", "Sem matéria"]);
    expect(groups.at(-1)!.sessions.map((s) => s.title)).toEqual(["s2", "s6", "s9", "s13", "s16", "s20", "s23", "s27"]);
    expect(groups.reduce((n, g) => n + g.sessions.length, 0)).toBe(30);
  });
});

describe("drawer item texts", () => {
  it.each([
    [{ mode: "practice", phase: "teach" }, "Prática", "practice"],
    [{ mode: "teach", phase: "probe" }, "Diagnóstico", "probe"],
    [{ mode: "teach", phase: "plan" }, "Planejando", "plan"],
    [{ mode: "teach", phase: "done" }, "Concluído", "done"],
  ] as const)("%j reads %s with a %s dot", (over, label, dot) => {
    const s = session(over);
    expect([phaseLabel(s), dotKind(s)]).toEqual([label, dot]);
  });

  it("counts messages in the singular only for one", () => {
    expect([0, 1, 2, 1500].map(messageCount)).toEqual(["0 mensagens", "1 mensagem", "2 mensagens", "1.500 mensagens"]);
  });
});

describe("listWindow", () => {
  const ids = (n: number, tag: string) => Array.from({ length: n }, (_, i) => ({ id: `${tag}${i}` }) as Session);
  const groups = [
    { label: "Hoje", sessions: ids(3, "h") },
    { label: "Mais antigas", sessions: ids(1000, "m") },
  ];
  const h = { group: 30, item: 50 };
  const drawn = (w: ReturnType<typeof listWindow>) =>
    w.groups.map((g) => `${g.heading ? g.label : "-"}:${g.sessions.map((s) => s.id).join(",")}`);
  const total = 2 * 30 + 1003 * 50;

  it("draws what meets the band and keeps the list's full height", () => {
    const cases: [number, number, string[], number][] = [
      // top, height, what is drawn, space before
      [0, 100, ["Hoje:h0,h1"], 0],
      [0, 200, ["Hoje:h0,h1,h2", "Mais antigas:"], 0],
      [220, 100, ["-:m0,m1,m2"], 30 + 150 + 30],
      [30 + 150 + 30 + 500 * 50, 120, ["-:m500,m501,m502"], 30 + 150 + 30 + 500 * 50],
      [total - 50, 50, ["-:m999"], total - 50],
    ];
    for (const [top, height, want, before] of cases) {
      const w = listWindow(groups, h, top, height, 0);
      expect(drawn(w), `top ${top}`).toEqual(want);
      expect(w.before, `top ${top}`).toBe(before);
      const size = w.groups.reduce((n, g) => n + (g.heading ? h.group : 0) + g.sessions.length * h.item, 0);
      expect(w.before + size + w.after, `top ${top}`).toBe(total);
    }
  });

  it("draws extra rows on either side, and nothing for an empty list", () => {
    const w = listWindow(groups, h, 220, 100, 100);
    expect(drawn(w)).toEqual(["-:h1,h2", "Mais antigas:m0,m1,m2,m3,m4"]);
    expect(w.before).toBe(80);
    expect(listWindow([], h, 0, 500, 100)).toEqual({ groups: [], before: 0, after: 0 });
  });
});
