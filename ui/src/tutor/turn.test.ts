import { describe, expect, it, vi } from "vitest";
import type { Document as StudyDocument, SessionMessage } from "../api/commands";
import {
  SUMMARY,
  fakeDeps,
  reply,
  session,
  settingsFixture,
  settle,
  source,
  user,
  whole,
} from "../../test-support/tutor-fakes";
import {
  MAX_BLOCK_IDEAS,
  MAX_NAME_CHARS,
  MAX_PLAN_STEPS,
  MAX_REPLY_IDEAS,
  parseTutorBlocks,
  type LessonPlan,
} from "./protocol";
import { pageRuns, readRequestedPages, replyEffects, runTutorTurn, transcribeInk } from "./turn";

const F = "```";
const block = (kind: string, body: unknown) => `${F}${kind}\n${JSON.stringify(body)}\n${F}`;
const doc5: StudyDocument = {
  id: "d1",
  title: "Cálculo",
  file_name: "c.pdf",
  pages: 5,
  chars: 10,
  outline: [],
  created_at: 1,
};

function recorder() {
  const statuses: (string | null)[] = [];
  const deltas: string[] = [];
  const usages: unknown[] = [];
  return {
    statuses,
    deltas,
    usages,
    cb: {
      onStatus: (t: string | null) => statuses.push(t),
      onDelta: (t: string) => deltas.push(t),
      onUsage: (u: unknown) => usages.push(u),
    },
  };
}

const bodyText = (m: SessionMessage) => (m.body as { text: string }).text;

describe("runTutorTurn", () => {
  it("sends the first request with the context closing the opening message", async () => {
    const f = fakeDeps({ replies: [whole("Olá")] });
    const r = recorder();
    await runTutorTurn(f.deps, session(), [user("Quero entender: limites")], r.cb).done;
    expect(f.streams[0].request).toEqual({
      provider_id: "vardel",
      model: "claude-haiku-5-5",
      system: "",
      prompt: {
        id: "tutor",
        mode: "teach",
        source: false,
        tutor: { level: "standard", style: "balanced", length: "medium", language: "auto", about: "" },
      },
      messages: [
        {
          role: "user",
          content: [
            { type: "text", text: "Quero entender: limites", cache: true },
            { type: "text", text: expect.stringMatching(/^\[app context\]\n\nLEARNER GOAL\nlimites\n/) },
          ],
        },
      ],
      max_tokens: 8192,
      cache_system: true,
    });
    expect(f.log).toEqual(["graph_get", "stream", "message_add assistant", "usage_add"]);
    expect(f.cmd.usageAdd).toHaveBeenCalledWith(
      "s1",
      "claude-haiku-5-5",
      expect.objectContaining({ input: 10, output: 5 }),
    );
    expect(r.usages).toEqual([SUMMARY]);
    expect(r.statuses).toEqual(["Pensando…", null, null]);
  });

  it("hands the text on at most once a frame, and whole once more at the end", async () => {
    const f = fakeDeps();
    const r = recorder();
    const turn = runTutorTurn(f.deps, session(), [user("a")], r.cb);
    await settle();
    f.streams[0].emit({ type: "delta", text: "a" }, { type: "delta", text: "b" }, { type: "delta", text: "c" });
    f.flushFrame();
    f.streams[0].emit({ type: "delta", text: "d" }, { type: "done" });
    const { message } = await turn.done;
    f.flushFrame(); // the pending frame was cancelled: nothing more
    expect(r.deltas).toEqual(["abc", "abcd"]);
    expect(bodyText(message)).toBe("abcd");
    // No tokens counted: nothing recorded.
    expect(f.cmd.usageAdd).not.toHaveBeenCalled();
  });

  it.each([
    ["before any text", [], "(interrompido)"],
    [
      "after some text, freezing it at that moment",
      ["Vamos ", `ler.\n${block("zq-read", { pages: [1] })}`],
      "Vamos ler.\n```zq-read",
    ],
  ])("stops at once %s, stores what came and reads nothing", async (_, deltas, stored) => {
    const f = fakeDeps({ doc: doc5 });
    const turn = runTutorTurn(f.deps, session({ doc_id: "d1" }), [user("a")], recorder().cb);
    await settle();
    for (const text of deltas) f.streams[0].emit({ type: "delta", text });
    turn.cancel();
    f.streams[0].emit({ type: "delta", text: " tarde" }, { type: "done" });
    const outcome = await turn.done;
    expect(f.streams[0].cancelled).toBe(true);
    expect(bodyText(outcome.message).startsWith(stored)).toBe(true);
    expect(bodyText(outcome.message)).not.toContain("tarde");
    expect(outcome.followUp).toBeNull();
    expect(f.cmd.docPages).not.toHaveBeenCalled();
  });

  it("stopped while consulting the material sends no request", async () => {
    const f = fakeDeps({ doc: doc5 });
    let release!: () => void;
    f.cmd.docSearch.mockImplementationOnce(() => new Promise((r) => (release = () => r([]))));
    const r = recorder();
    const turn = runTutorTurn(f.deps, session({ doc_id: "d1" }), [user("a")], r.cb);
    await settle();
    expect(r.statuses.at(-1)).toBe("Consultando o material…");
    turn.cancel();
    release();
    const { message } = await turn.done;
    expect(f.streams).toHaveLength(0);
    expect(bodyText(message)).toBe("(interrompido)");
  });

  it("fails with an error event, storing nothing of the partial reply but the usage reported", async () => {
    const f = fakeDeps({
      replies: [
        [
          { type: "delta", text: "meio" },
          { type: "usage", input: 5, output: 1, cache_read: 0, cache_write: 0 },
          { type: "error", message: "Overloaded" },
        ],
      ],
    });
    const r = recorder();
    await expect(runTutorTurn(f.deps, session(), [user("a")], r.cb).done).rejects.toBe("Overloaded");
    expect(f.cmd.messageAdd).not.toHaveBeenCalled();
    expect(f.cmd.usageAdd).toHaveBeenCalledWith(
      "s1",
      "claude-haiku-5-5",
      expect.objectContaining({ input: 5, output: 1 }),
    );
    expect(r.usages).toEqual([SUMMARY]);
  });

  it("fails with its own text when recording a failed turn's usage fails too", async () => {
    const f = fakeDeps({
      replies: [[{ type: "usage", input: 5, output: 1, cache_read: 0, cache_write: 0 }, { type: "done" }]],
    });
    f.cmd.usageAdd.mockRejectedValueOnce("disco cheio");
    await expect(runTutorTurn(f.deps, session(), [user("a")], recorder().cb).done).rejects.toBe(
      "O tutor não enviou resposta.",
    );
  });

  it.each([
    ["no event at all", []],
    ["usage alone", [{ type: "usage", input: 5, output: 0, cache_read: 0, cache_write: 0 }]],
    [
      "empty deltas",
      [
        { type: "delta", text: "" },
        { type: "delta", text: "" },
      ],
    ],
  ] as const)("fails when the stream ends with no text (%s), storing nothing but its usage", async (_, events) => {
    const f = fakeDeps({ replies: [[...events, { type: "done" }]] });
    await expect(runTutorTurn(f.deps, session(), [user("a")], recorder().cb).done).rejects.toBe(
      "O tutor não enviou resposta.",
    );
    expect(f.cmd.messageAdd).not.toHaveBeenCalled();
    const reported = events.some((e) => e.type === "usage");
    expect(f.cmd.usageAdd).toHaveBeenCalledTimes(reported ? 1 : 0);
    if (reported)
      expect(f.cmd.usageAdd).toHaveBeenCalledWith("s1", "claude-haiku-5-5", expect.objectContaining({ input: 5 }));
  });

  it.each([
    ["no settings", { settings: null }, "Configurações não carregadas"],
    [
      "no teacher model",
      { settings: settingsFixture({ teacher: { provider_id: "vardel", model: "" } }) },
      "Escolha um modelo professor em Configurações.",
    ],
    [
      "another provider",
      { settings: settingsFixture({ teacher: { provider_id: "local", model: "llama" } }) },
      "Entre na sua conta Vardel para conversar com o tutor.",
    ],
  ])("fails before any request with %s", async (_, opts, text) => {
    const f = fakeDeps(opts);
    await expect(runTutorTurn(f.deps, session(), [user("a")], recorder().cb).done).rejects.toBe(text);
    expect(f.streams).toHaveLength(0);
  });

  it("puts learned ideas into the graph one block after the other, premises as edges", async () => {
    const text =
      block("zq-learned", {
        nodes: [{ id: "Taxa de Variação", statement: "A derivada mede…", premises: ["Limite"] }],
      }) +
      "\n" +
      block("zq-learned", { nodes: [{ id: "b", label: "B", statement: "b", premises: ["a", "Taxa de variação"] }] }) +
      block("zq-learned", { nodes: [{ id: "sem", label: "x" }] });
    const f = fakeDeps({ replies: [whole(text)] });
    await runTutorTurn(f.deps, session(), [user("a")], recorder().cb).done;
    expect(f.cmd.graphUpsert.mock.calls).toEqual([
      [
        "s1",
        [{ id: "taxa-de-variacao", label: "Taxa de Variação", statement: "A derivada mede…" }],
        [{ src: "limite", dst: "taxa-de-variacao" }],
      ],
      [
        "s1",
        [{ id: "b", label: "B", statement: "b" }],
        [
          { src: "a", dst: "b" },
          { src: "taxa-de-variacao", dst: "b" },
        ],
      ],
    ]);
  });

  it("stores what a block may carry and no more, counting the steps left out", async () => {
    const nodes = Array.from({ length: 100_000 }, (_, i) => ({
      id: i + 1,
      label: i ? "" : "x".repeat(300),
      status: "todo",
    }));
    const ideas = Array.from({ length: 100_000 }, (_, i) => ({ id: `i${i}`, statement: "s", premises: [`i${i + 1}`] }));
    const text = block("zq-plan", { goal: "g", nodes }) + block("zq-learned", { nodes: ideas });
    const f = fakeDeps({ replies: [whole(text)] });
    await runTutorTurn(f.deps, session({ phase: "teach" }), [user("a")], recorder().cb).done;
    const [[, upserted, links]] = f.cmd.graphUpsert.mock.calls as [string, unknown[], unknown[]][];
    expect([upserted.length, links.length]).toEqual([MAX_BLOCK_IDEAS, MAX_BLOCK_IDEAS]);
    const [[, patch]] = f.cmd.sessionUpdate.mock.calls as [string, { plan: LessonPlan }][];
    expect(patch.plan.nodes).toHaveLength(MAX_PLAN_STEPS);
    expect(patch.plan.nodes[0]).toEqual({ id: "1", label: "x".repeat(MAX_NAME_CHARS - 1) + "…", status: "todo" });
    expect(patch.plan.omitted).toBe(100_000 - MAX_PLAN_STEPS);
  });

  const todo = { goal: "g", nodes: [{ id: "a", label: "A", status: "todo" }] };
  const current = { goal: "g", nodes: [{ id: "a", label: "A", status: "current" }] };
  it.each([
    ["teach", "probe", [block("zq-plan", todo)], "plan", { phase: "plan", plan: todo }],
    ["teach", "probe", [block("zq-plan", current)], "teach", { phase: "teach", plan: current }],
    ["practice", "practice", [block("zq-plan", todo)], "practice", { plan: todo }],
    ["teach", "teach", [block("zq-plan", todo)], "teach", { plan: todo }],
    ["teach", "probe", [block("zq-phase", { phase: "probe" })], "probe", null],
    [
      "teach",
      "probe",
      [block("zq-plan", todo), block("zq-phase", { phase: "plan" })],
      "plan",
      { phase: "plan", plan: todo },
    ],
    [
      "teach",
      "plan",
      [block("zq-phase", { phase: "teach" }), block("zq-phase", { phase: "done" })],
      "done",
      { phase: "done" },
    ],
  ] as const)("a %s session in %s given %j ends in %s", async (mode, phase, blocks, after, patch) => {
    const f = fakeDeps({ replies: [whole(blocks.join("\n"))] });
    const outcome = await runTutorTurn(f.deps, session({ mode, phase }), [user("a")], recorder().cb).done;
    expect(outcome.session.phase).toBe(after);
    expect(f.cmd.sessionUpdate.mock.calls).toEqual(patch ? [["s1", patch]] : []);
    if (patch && "plan" in patch) expect(outcome.session.plan).toEqual(patch.plan);
  });

  it("reads requested pages into a hidden message only when the session has a document", async () => {
    const read = block("zq-read", { pages: [4, 3] });
    const withDoc = fakeDeps({ doc: doc5, replies: [whole(read)] });
    const outcome = await runTutorTurn(withDoc.deps, session({ doc_id: "d1" }), [user("a")], recorder().cb).done;
    expect(outcome.followUp?.body).toEqual({
      text: '[source] Text of the requested pages of "Cálculo":\n\n[p. 3]\ntexto 3\n\n[p. 4]\ntexto 4',
      hidden: true,
      source: { pages: [3, 4] },
    });
    expect(withDoc.streams[0].request.prompt).toMatchObject({ source: true });

    const without = fakeDeps({ replies: [whole(read)] });
    const plain = await runTutorTurn(without.deps, session(), [user("a")], recorder().cb).done;
    expect(plain.followUp).toBeNull();
    expect(without.log).not.toContain("doc_get");
  });

  it("stores the reply before drawing its final text, and a drawing that throws fails nothing", async () => {
    const f = fakeDeps();
    // At each drawing: whether the reply was stored by then.
    const storedAtDraw: boolean[] = [];
    const cb = {
      ...recorder().cb,
      onDelta: () => {
        storedAtDraw.push(f.stored.length > 0);
        throw new RangeError("Maximum call stack size exceeded");
      },
    };
    const turn = runTutorTurn(f.deps, session(), [user("a")], cb);
    await settle();
    f.streams[0].emit({ type: "delta", text: "*".repeat(20000) });
    f.flushFrame();
    f.streams[0].emit({ type: "done" });
    const { message } = await turn.done;
    expect(bodyText(message)).toBe("*".repeat(20000));
    expect(storedAtDraw).toEqual([false, true]);
  });

  it("fails after storing when acting on the reply fails, and the reply stays stored", async () => {
    const f = fakeDeps({ replies: [whole(block("zq-learned", { nodes: [{ id: "a", statement: "a" }] }))] });
    f.cmd.graphUpsert.mockRejectedValueOnce("database lock poisoned");
    await expect(runTutorTurn(f.deps, session(), [user("a")], recorder().cb).done).rejects.toBe(
      "database lock poisoned",
    );
    expect(f.stored.map((m) => m.role)).toEqual(["assistant"]);
  });

  it("transcribes the last handwriting with a vision model before the request", async () => {
    const vision = { provider_id: "vardel", model: "claude-sonnet-5-5" };
    const f = fakeDeps({ settings: settingsFixture({ vision }), replies: [whole("ok")] });
    const ink = user({ ink: "data:image/png;base64,QUJD" });
    const r = recorder();
    await runTutorTurn(f.deps, session(), [ink], r.cb).done;
    expect(f.deps.completeChat).toHaveBeenCalledWith({
      provider_id: "vardel",
      model: "claude-sonnet-5-5",
      system: "",
      prompt: { id: "ink" },
      messages: [{ role: "user", content: [{ type: "image", media_type: "image/png", data: "QUJD" }] }],
      max_tokens: 6000,
    });
    expect(f.cmd.messageUpdate).toHaveBeenCalledWith(ink.id, {
      text: "",
      ink: "data:image/png;base64,QUJD",
      inkTranscript: "x = 2",
    });
    expect(r.statuses[0]).toBe("Lendo sua escrita…");
    // The transcript replaces the picture in the request.
    expect(f.streams[0].request.messages[0].content[0]).toMatchObject({
      text: "[ink] transcript of handwritten work:\nx = 2",
    });
    // Without a vision model (as the settings always load) nothing happens.
    const none = fakeDeps();
    expect(await transcribeInk(none.deps, session(), ink, r.cb)).toBeNull();
  });
});

describe("replyEffects", () => {
  const plan = (goal: string) => block("zq-plan", { goal, nodes: [{ id: "a", label: "A", status: "todo" }] });
  const ideas = (n: number, from = 0) =>
    block("zq-learned", { nodes: Array.from({ length: n }, (_, i) => ({ id: `i${from + i}`, statement: "s" })) });
  const question = block("zq-question", { kind: "choice", prompt: "?", options: ["a", "b"] });
  const broken = (kind: string) => `${F}${kind}\n{"nodes":\n${F}`;

  /** The effects as every segment of the parsed reply gives them. */
  function everySegment(text: string) {
    const segments = parseTutorBlocks(text, false);
    const last = <T extends string>(type: T) => segments.filter((s) => s.type === type).at(-1);
    const learned = segments.flatMap((s) =>
      s.type === "learned" && s.nodes.length > 0 ? [s.nodes.map((n) => n.id)] : [],
    );
    const p = last("plan");
    const ph = last("phase");
    const r = last("read");
    return {
      plan: p?.type === "plan" ? p.plan.goal : undefined,
      phase: ph?.type === "phase" ? ph.phase : undefined,
      pages: r?.type === "read" ? r.pages : undefined,
      learned,
    };
  }

  it.each<[string, string, number]>([
    ["three plans: the last", [plan("p1"), plan("p2"), plan("p3")].join("\n"), 1],
    ["a last plan that does not read", [plan("p1"), plan("p2"), broken("zq-plan")].join("\n"), 2],
    [
      "phases and page requests",
      [
        block("zq-phase", { phase: "teach" }),
        block("zq-read", { pages: [2] }),
        block("zq-phase", { phase: "done" }),
      ].join("\n"),
      2,
    ],
    ["questions only", [question, question, question].join("\nE:\n"), 0],
    ["ideas past the reply's bound", [0, 1, 2, 3, 4].map((b) => ideas(MAX_BLOCK_IDEAS, b * 100)).join("\n"), 2],
    ["ideas in small blocks", Array.from({ length: 300 }, (_, i) => ideas(1, i)).join("\n"), MAX_REPLY_IDEAS],
    ["a page request as bare JSON", '{"pages": [3, 1]}', 1],
  ])("gives what the reply's segments ask, reading only the blocks that count: %s", (_, text, reads) => {
    const expected = everySegment(text);
    const parse = vi.spyOn(JSON, "parse");
    try {
      const effects = replyEffects(text);
      expect({
        plan: effects.plan?.goal,
        phase: effects.phase,
        pages: effects.pages,
        learned: effects.learned.map((l) => l.nodes.map((n) => n.id)),
      }).toEqual(expected);
      expect(parse).toHaveBeenCalledTimes(reads);
    } finally {
      parse.mockRestore();
    }
  });
});

describe("readRequestedPages", () => {
  const cases: [string, SessionMessage[], number[], RegExp, string[]][] = [
    [
      "reads past the end and says which pages do not exist",
      [user("a"), reply("r")],
      [4, 5, 6, 7],
      /^\[source\] Text of the requested pages of "Cálculo":\n\n\[p\. 4\]\ntexto 4\n\n\[p\. 5\]\ntexto 5\n\n\[source\] Pages 6, 7 do not exist; the document has 5 pages\.$/,
      ["doc_get", "doc_pages 4-5"],
    ],
    [
      "asks nothing for pages wholly past the end",
      [user("a"), reply("r")],
      [7, 8, 9],
      /^\[source\] Text of the requested pages of "Cálculo":\n\n\[source\] Pages 7, 8, 9 do not exist; the document has 5 pages\.$/,
      ["doc_get"],
    ],
    [
      "answers pages read in this learner turn with the note that they are above",
      [user("a"), reply("r"), source([3, 4]), reply("r")],
      [3, 4],
      /^\[source\] Pages 3, 4 are already above in this conversation\. Use them and answer the learner now\.$/,
      [],
    ],
    [
      "stops at the read limit",
      [user("a"), reply("r"), source([1]), reply("r"), source([2]), reply("r"), source([3]), reply("r")],
      [4],
      /^\[source\] Read limit reached for this turn\. Answer the learner now with what you have read\.$/,
      [],
    ],
    [
      "counts only reads since the learner's own last message",
      [
        user("a"),
        reply("r"),
        source([1]),
        reply("r"),
        source([2]),
        reply("r"),
        source([3]),
        reply("r"),
        user("b"),
        reply("r"),
      ],
      [1],
      /^\[source\] Text of the requested pages of "Cálculo":\n\n\[p\. 1\]/,
      ["doc_get", "doc_pages 1-1"],
    ],
  ];
  it.each(cases)("%s", async (_, msgs, pages, text, log) => {
    const f = fakeDeps({ doc: doc5 });
    const stored = await readRequestedPages(f.deps, session({ doc_id: "d1" }), msgs, pages, recorder().cb);
    expect(stored.body).toMatchObject({ hidden: true, source: { pages } });
    expect((stored.body as { text: string }).text).toMatch(text);
    expect(f.log.filter((l) => l !== "message_add user")).toEqual(log);
  });

  it("reads runs at once, shows them, and clears the status when done", async () => {
    const f = fakeDeps({ doc: doc5, pageText: (p) => (p === 5 ? "  " : `  t${p}  `) });
    const r = recorder();
    const stored = await readRequestedPages(f.deps, session({ doc_id: "d1" }), [user("a")], [2, 3, 5], r.cb);
    expect(r.statuses).toEqual(["Lendo p. 2–3, 5…", null]);
    expect(f.cmd.docPages.mock.calls).toEqual([
      ["d1", 2, 3],
      ["d1", 5, 5],
    ]);
    expect((stored.body as { text: string }).text).toContain(
      "[p. 3]\nt3\n\n[p. 5]\n(no extractable text on this page: it may be an image or a scan)",
    );
  });

  it("names no title and no page count when the document is gone", async () => {
    const f = fakeDeps({ doc: null });
    const stored = await readRequestedPages(f.deps, session({ doc_id: "d1" }), [user("a")], [1], recorder().cb);
    expect((stored.body as { text: string }).text).toBe(
      '[source] Text of the requested pages of "the document":\n\n[source] Pages 1 do not exist; the document has ? pages.',
    );
  });

  it("takes only whole page numbers", async () => {
    const f = fakeDeps({ doc: doc5 });
    const s = session({ doc_id: "d1" });
    await expect(readRequestedPages(f.deps, s, [user("a")], [1.5, -2, NaN, 1e21], recorder().cb)).rejects.toBeTruthy();
    expect(f.cmd.messageAdd).not.toHaveBeenCalled();
  });

  it.each([
    [
      [1, 2, 3, 5, 7, 8],
      [
        [1, 3],
        [5, 5],
        [7, 8],
      ],
    ],
    [[4], [[4, 4]]],
    [[], []],
  ])("pageRuns(%j)", (pages, runs) => {
    expect(pageRuns(pages)).toEqual(runs);
  });
});
