import { describe, expect, it, vi } from "vitest";
import {
  decodeTutorBlock,
  isSelfAssessment,
  lastQuestion,
  MAX_BLOCK_CHARS,
  MAX_BLOCK_IDEAS,
  MAX_REPLY_IDEAS,
  MAX_GOAL_CHARS,
  MAX_LINKS,
  MAX_NAME_CHARS,
  MAX_PLAN_STEPS,
  MAX_PROMPT_CHARS,
  MAX_STATEMENT_CHARS,
  parseTutorBlocks,
  pendingQuestion,
  replyProse,
  slugifyId,
  storedPlan,
  type ReplySegment,
} from "./protocol";

const F = "```";
const block = (kind: string, body: unknown) =>
  `${F}${kind}\n${typeof body === "string" ? body : JSON.stringify(body)}\n${F}`;
const types = (segs: ReplySegment[]) => segs.map((s) => s.type);

// Tool-call markup as a model sometimes writes it around a page request.
const NS = ["ant", "ml"].join("");
const tag = (name: string, body: string) => `<${NS}:${name}>${body}</${NS}:${name}>`;

describe("parseTutorBlocks", () => {
  it("keeps the Markdown around a block untrimmed, in reply order", () => {
    const text = `Oi\n${block("zq-phase", { phase: "teach" })}\nTchau`;
    expect(parseTutorBlocks(text, false)).toEqual([
      { type: "md", text: "Oi\n" },
      { type: "phase", phase: "teach" },
      { type: "md", text: "\nTchau" },
    ]);
  });

  it("hides an unfinished block while streaming and shows it as text once finished", () => {
    const text = `Texto\n${F}zq-question\n{"prompt":"a`;
    expect(parseTutorBlocks(text, true)).toEqual([{ type: "md", text: "Texto\n" }]);
    expect(parseTutorBlocks(`${F}zq-pla`, true)).toEqual([]);
    expect(parseTutorBlocks(text, false)).toEqual([{ type: "md", text }]);
  });

  it.each([
    ["an upper-case kind", `${F}zq-Question\n{}\n${F}`],
    ["an upper-case letter inside the kind", `${F}zq-quEstion\n{"prompt":"p"}\n${F}`],
    ["an ordinary fence", `Veja:\n${F}python\nx = 1\n${F}\n`],
  ])("leaves %s in the Markdown", (_, text) => {
    expect(parseTutorBlocks(text, false)).toEqual([{ type: "md", text }]);
  });

  it("drops an invalid block with its fences but keeps the text on both sides", () => {
    const segs = parseTutorBlocks(`A${block("zq-plan", "{bad json")}B`, false);
    expect(segs).toEqual([
      { type: "md", text: "A" },
      { type: "md", text: "B" },
    ]);
    expect(parseTutorBlocks(`A\n${block("zq-unknown", {})}\n`, false)).toEqual([{ type: "md", text: "A\n" }]);
  });

  it("ignores words after the kind on the fence line", () => {
    const segs = parseTutorBlocks(`${F}zq-question json\n{"prompt":"p"}\n${F}`, false);
    expect(segs).toEqual([{ type: "question", question: { kind: "open", prompt: "p", survey: false } }]);
  });

  it("needs a line feed after the fence line: a one-line block runs to the next fence", () => {
    const text = `${F}zq-phase {"phase":"done"}${F}\nDepois\n${F}`;
    expect(types(parseTutorBlocks(text, false))).toEqual([]);
  });

  it("reads a megabyte of fences that never open a block in one pass", () => {
    const text = `${F}zq-a `.repeat(125_000);
    expect(parseTutorBlocks(text, false)).toEqual([{ type: "md", text }]);
    const unclosed = `${F}zq-a\n`.repeat(2) + "x".repeat(1 << 20);
    expect(types(parseTutorBlocks(unclosed, false))).toEqual(["md"]);
  });

  it("drops a block whose values are nested too deeply to read, keeping the reply", () => {
    const deep = "[".repeat(200_000) + "]".repeat(200_000);
    const text = `Antes\n${F}zq-question\n{"prompt":"p","kind":"choice","options":[${deep}]}\n${F}`;
    expect(types(parseTutorBlocks(text, false))).toEqual(["md"]);
  });

  it("ends a block at the next three backticks wherever they stand", () => {
    const segs = parseTutorBlocks(`${F}zq-phase\n{"phase":"plan"}${F}fim`, false);
    expect(segs).toEqual([
      { type: "phase", phase: "plan" },
      { type: "md", text: "fim" },
    ]);
  });

  it("takes a reply's blocks out of its plain text, valid or not, and leaves an unclosed one", () => {
    const text = `A${block("zq-plan", { nodes: [] })}B${block("zq-plan", "{bad")}C\n${F}zq-learned\n{"nodes":`;
    expect(replyProse(text)).toBe(`ABC\n${F}zq-learned\n{"nodes":`);
  });

  describe("a bare page request", () => {
    it.each([
      ["alone", `{"pages": [5, 3, 5]}`],
      ["with blanks and lines around", `\n  { "pages" : [ 5 ,3,5 ] }  \n`],
      ["inside a block-less fence", `${F}zq-read\n{"pages":[5,3]}`],
      ["in tool-call markup", tag("function_calls", tag("invoke", tag("parameter", `{"pages": [3, 5, 5]}`)))],
    ])("is read when %s", (_, text) => {
      expect(parseTutorBlocks(text, false)).toEqual([{ type: "read", pages: [3, 5] }]);
    });

    it.each([
      ["with other text", `Veja {"pages":[3]}`, false],
      ["while streaming", `{"pages": [5, 3, 5]}`, true],
      ["with no valid page", `{"pages": [0]}`, false],
    ])("is Markdown %s", (_, text, streaming) => {
      expect(types(parseTutorBlocks(text, streaming))).toEqual(["md"]);
    });
  });

  it("moves a question behind the chips that follow it, not behind Markdown", () => {
    const q = block("zq-question", { prompt: "p" });
    const phase = block("zq-phase", { phase: "teach" });
    const learned = block("zq-learned", { nodes: [] });
    expect(types(parseTutorBlocks(`Intro\n${q}\n${phase}\n${learned}`, false))).toEqual([
      "md",
      "phase",
      "learned",
      "question",
    ]);
    expect(types(parseTutorBlocks(`${q}\nPense.\n${phase}`, false))).toEqual(["question", "md", "phase"]);
  });
});

describe("decodeTutorBlock", () => {
  const question = (body: unknown) => decodeTutorBlock("zq-question", JSON.stringify(body));

  it.each<[string, unknown, unknown]>([
    [
      "an unknown kind is an open question",
      { kind: "multiple", prompt: "p" },
      { kind: "open", prompt: "p", survey: false },
    ],
    [
      "options become texts, the key stays",
      { kind: "choice", prompt: "Qual é $2+2$?", options: [1, true, "x"], answer: 1.0 },
      { kind: "choice", prompt: "Qual é $2+2$?", options: ["1", "true", "x"], answer: 1, survey: false },
    ],
    [
      "a self-assessment loses its key",
      { kind: "choice", prompt: "Você já viu derivadas?", options: ["sim", "não"], answer: 1 },
      { kind: "choice", prompt: "Você já viu derivadas?", options: ["sim", "não"], survey: true },
    ],
    [
      "a key that is not an integer is dropped",
      { kind: "ink", prompt: "p", answer: 1.5, survey: true },
      { kind: "ink", prompt: "p", survey: true },
    ],
    [
      "null members count as absent",
      { prompt: "p", kind: null, options: null, answer: null, survey: null },
      { kind: "open", prompt: "p", survey: false },
    ],
  ])("%s", (_, body, expected) => {
    expect(question(body)).toEqual({ type: "question", question: expected });
  });

  it("keeps the members of a question in their order", () => {
    const seg = question({ survey: false, answer: 0, options: ["a"], prompt: "p", kind: "choice" });
    expect(seg?.type === "question" && Object.keys(seg.question)).toEqual([
      "kind",
      "prompt",
      "options",
      "answer",
      "survey",
    ]);
  });

  it.each<[string, string, string]>([
    ["question without prompt", "zq-question", `{"kind":"choice"}`],
    ["question whose prompt is not text", "zq-question", `{"prompt":5}`],
    ["plan without a node list", "zq-plan", `{"goal":"g"}`],
    ["learned without a node list", "zq-learned", `{"nodes":{}}`],
    ["unknown phase", "zq-phase", `{"phase":"review"}`],
    ["body that is not an object", "zq-phase", `"teach"`],
    ["null body", "zq-plan", `null`],
    ["malformed JSON", "zq-phase", `{phase: teach}`],
    ["read without pages", "zq-read", `{"pages":"3"}`],
    ["read with no valid page", "zq-read", `{"pages":[0,-2,"x",1.5,"",true,1e20]}`],
    [
      "body longer than a block is read",
      "zq-phase",
      JSON.stringify({ phase: "teach", pad: "x".repeat(MAX_BLOCK_CHARS) }),
    ],
  ])("drops a %s", (_, kind, body) => {
    expect(decodeTutorBlock(kind, body)).toBeUndefined();
  });

  it.each<[unknown[], number[]]>([
    [
      [9, 8, 7, 6, 5, 4, 3, 2, 1],
      [1, 2, 3, 4, 5, 6],
    ],
    [
      ["4", " 2 ", 4, 0],
      [2, 4],
    ],
    [[3, 3.0, "3"], [3]],
  ])("reads pages %j as %j", (pages, expected) => {
    expect(decodeTutorBlock("zq-read", JSON.stringify({ pages }))).toEqual({ type: "read", pages: expected });
  });

  it("keeps plan steps that have an id, with only the members the map reads", () => {
    const nodes = [
      { id: "a", label: "A", status: "done", deps: [], extra: { x: 1 } },
      { id: "", label: "vazio" },
      { label: "sem id" },
      { id: null, label: "id nulo" },
      "texto",
      { id: "b", label: null },
    ];
    expect(decodeTutorBlock("zq-plan", JSON.stringify({ goal: null, nodes }))).toEqual({
      type: "plan",
      plan: { goal: "", nodes: [{ id: "a", label: "A", status: "done", deps: [] }, { id: "b" }] },
    });
    expect(decodeTutorBlock("zq-plan", `{"goal":7,"nodes":[]}`)).toEqual({
      type: "plan",
      plan: { goal: "7", nodes: [] },
    });
  });

  it("turns learned nodes into ideas with slugs, skipping the incomplete ones", () => {
    const body = {
      nodes: [
        { id: "Regra da Cadeia!", statement: "d/dx f(g(x)) = f'(g(x))·g'(x)", premises: ["Derivada", "", "π", 7] },
        { id: "derivada", label: "Derivada", statement: "A taxa de variação." },
        { id: "sem-enunciado", label: "x" },
        { id: "vazio", statement: "" },
        { id: "π", statement: "Nenhuma letra latina sobra." },
        { statement: "sem id" },
      ],
    };
    expect(decodeTutorBlock("zq-learned", JSON.stringify(body))).toEqual({
      type: "learned",
      nodes: [
        {
          id: "regra-da-cadeia",
          label: "Regra da Cadeia!",
          statement: "d/dx f(g(x)) = f'(g(x))·g'(x)",
          premises: ["derivada", "7"],
        },
        { id: "derivada", label: "Derivada", statement: "A taxa de variação.", premises: [] },
      ],
    });
  });

  it("keeps a learned block whose ideas were all skipped, with no ideas", () => {
    expect(decodeTutorBlock("zq-learned", `{"nodes":[{"id":"a"}]}`)).toEqual({ type: "learned", nodes: [] });
  });

  describe("the type of each member", () => {
    // Each kind's valid body, and the members it is checked with.
    const valid: Record<string, Record<string, unknown>> = {
      "zq-question": { kind: "choice", prompt: "p", options: ["a", "b"], answer: 0, survey: false },
      "zq-plan": {
        goal: "g",
        nodes: [
          { id: "a", label: "A", status: "done", deps: [] },
          { id: "b", label: "B", status: "current", deps: ["a"] },
        ],
      },
      "zq-learned": { nodes: [{ id: "lim", label: "Limite", statement: "s", premises: ["a"] }] },
      "zq-phase": { phase: "teach" },
      "zq-read": { pages: [3] },
    };
    const wrong: Record<string, [string, unknown[]][]> = {
      "zq-question": [
        ["prompt", [5, null, ["p"], { p: 1 }]],
        ["kind", [5, true, ["choice"], { kind: "choice" }]],
        ["options", ["a,b", 2, { 0: "a" }]],
        ["options.1", [null, ["b"], { b: 1 }]],
        ["answer", ["0", true, [0], { i: 0 }]],
        ["survey", ["yes", 1, [true], {}]],
      ],
      "zq-plan": [
        ["nodes", ["a", 1, { a: {} }, null]],
        ["goal", [["g"], { g: 1 }]],
        ["nodes.1.id", [["b"], { id: "b" }]],
        ["nodes.1.label", [["B"], { text: "B" }]],
        ["nodes.1.status", [3, ["current"], { s: 1 }]],
        ["nodes.1.deps", ["a", 1, { a: 1 }]],
        ["nodes.1.deps.0", [null, ["a"], { id: "a" }]],
      ],
      "zq-learned": [
        ["nodes", ["lim", 1, { lim: {} }, null]],
        ["nodes.0.id", [["lim"], { id: "lim" }]],
        ["nodes.0.label", [["Limite"], { pt: "Limite" }]],
        ["nodes.0.statement", [["s"], { s: 1 }]],
        ["nodes.0.premises", ["a", 1, { a: 1 }]],
        ["nodes.0.premises.0", [null, ["a"], { id: "a" }]],
      ],
      "zq-phase": [["phase", [5, null, ["teach"], { phase: "teach" }, "review"]]],
      "zq-read": [["pages", ["3", 3, { 0: 3 }, null]]],
    };
    /** The valid body with the member at `path` set to `value`. */
    const withMember = (kind: string, path: string, value: unknown) => {
      const body = structuredClone(valid[kind]);
      const keys = path.split(".");
      let at = body as Record<string, unknown>;
      for (const k of keys.slice(0, -1)) at = at[k] as Record<string, unknown>;
      at[keys[keys.length - 1]] = value;
      return JSON.stringify(body);
    };

    it.each(Object.keys(valid))("the valid %s body decodes", (kind) => {
      expect(decodeTutorBlock(kind, JSON.stringify(valid[kind]))).toBeDefined();
    });

    it.each(
      Object.entries(wrong).flatMap(([kind, members]) =>
        members.flatMap(([path, values]) => values.map((value) => [kind, path, JSON.stringify(value), value] as const)),
      ),
    )("%s with %s = %s", (kind, path, _, value) => {
      expect(decodeTutorBlock(kind, withMember(kind, path, value))).toBeUndefined();
    });

    it.each<[string, unknown, Record<string, unknown>]>([
      ["nodes.1.id", 2, { id: "2" }],
      ["nodes.1.id", 0, { id: "0" }],
      ["nodes.1.id", 1.5, { id: "1.5" }],
      ["nodes.1.id", true, { id: "true" }],
      ["nodes.1.label", 5, { label: "5" }],
      ["nodes.1.label", false, { label: "false" }],
      ["nodes.1.deps", [1, "a", 2.5], { deps: ["1", "a", "2.5"] }],
    ])("reads a plan step's %s = %j as text", (path, value, expected) => {
      const seg = decodeTutorBlock("zq-plan", withMember("zq-plan", path, value));
      expect(seg?.type === "plan" && seg.plan.nodes[1]).toEqual({
        id: "b",
        label: "B",
        status: "current",
        deps: ["a"],
        ...expected,
      });
    });

    it("keeps a plan whose steps are numbered, their dependencies naming them", () => {
      const body = {
        goal: 3,
        nodes: [
          { id: 1, label: "Limite", status: "done" },
          { id: 2, label: 2, status: "current", deps: [1] },
        ],
      };
      expect(decodeTutorBlock("zq-plan", JSON.stringify(body))).toEqual({
        type: "plan",
        plan: {
          goal: "3",
          nodes: [
            { id: "1", label: "Limite", status: "done" },
            { id: "2", label: "2", status: "current", deps: ["1"] },
          ],
        },
      });
    });

    it("drops only the item where the block keeps its good items", () => {
      const plan = decodeTutorBlock("zq-plan", withMember("zq-plan", "nodes.1", { label: "sem id" }));
      expect(plan?.type === "plan" && plan.plan.nodes.map((n) => n.id)).toEqual(["a"]);
      const learned = decodeTutorBlock("zq-learned", withMember("zq-learned", "nodes.1", { id: "x", statement: "" }));
      expect(learned?.type === "learned" && learned.nodes.map((n) => n.id)).toEqual(["lim"]);
      expect(decodeTutorBlock("zq-read", `{"pages":[{"p":1},true,null,"2",3]}`)).toEqual({
        type: "read",
        pages: [2, 3],
      });
    });

    it("stores no value nested deeper than a plan is, whatever a step holds besides its members", () => {
      const deep = JSON.parse("[".repeat(300) + "]".repeat(300));
      const body = withMember("zq-plan", "nodes.1.notes", deep);
      const seg = decodeTutorBlock("zq-plan", body);
      expect(seg?.type === "plan" && seg.plan.nodes[1]).toEqual({
        id: "b",
        label: "B",
        status: "current",
        deps: ["a"],
      });
      expect(decodeTutorBlock("zq-plan", withMember("zq-plan", "nodes.1.label", deep))).toBeUndefined();
    });

    it("turns lone surrogates into replacement characters, which the native side can read", () => {
      const seg = decodeTutorBlock(
        "zq-plan",
        `{"nodes":[{"id":"a\\ud800","label":"\\udc00b","deps":["\\ud83d\\ude00"]}]}`,
      );
      expect(seg?.type === "plan" && seg.plan.nodes[0]).toEqual({ id: "a\ufffd", label: "\ufffdb", deps: ["😀"] });
    });
  });
});

describe("what one block may carry", () => {
  const decode = (kind: string, body: unknown) => decodeTutorBlock(kind, JSON.stringify(body));

  it("keeps a plan's first steps and counts the rest, with each step's first dependencies", () => {
    const nodes = Array.from({ length: MAX_PLAN_STEPS + 50 }, (_, i) => ({ id: i + 1, status: "todo", deps: [i] }));
    nodes[0].deps = Array.from({ length: MAX_LINKS + 10 }, (_, i) => i + 2);
    // A count the tutor writes itself is not read: only the steps it gave count.
    const seg = decode("zq-plan", { goal: "g", nodes, omitted: 7 });
    if (seg?.type !== "plan") throw new Error("no plan");
    expect(seg.plan.omitted).toBe(50);
    expect(seg.plan.nodes.map((n) => n.id)).toEqual(nodes.slice(0, MAX_PLAN_STEPS).map((n) => String(n.id)));
    expect(seg.plan.nodes[0].deps).toEqual(nodes[0].deps.slice(0, MAX_LINKS).map(String));
    expect(decode("zq-plan", { nodes: nodes.slice(0, 3) })).not.toHaveProperty("plan.omitted");
  });

  it.each<[string, Record<string, unknown>, number | undefined, number]>([
    ["a step as the first ones", { id: 7, label: 7, status: "todo", deps: [1, "a", true] }, 1, 1],
    ["a step with an empty id, or none", { id: "", label: { pt: "x" } }, 0, 0],
    ["a label that is a list", { id: "x", label: ["x"] }, undefined, 1],
    ["a status that is a number", { id: "x", status: 3 }, undefined, 1],
    ["a dependency that is null", { id: "x", deps: ["a", null] }, undefined, 1],
    ["dependencies that are no list", { id: "x", deps: "a" }, undefined, 1],
    ["an id that is an object", { id: { n: 1 } }, undefined, 0],
  ])("counts a step past the bound as it would read one before it: %s", (_, step, fromBlock, stored) => {
    const nodes = [...Array.from({ length: MAX_PLAN_STEPS }, (_, i) => ({ id: `p${i}` })), step];
    const seg = decode("zq-plan", { goal: "g", nodes });
    expect(seg?.type === "plan" ? (seg.plan.omitted ?? 0) : undefined).toBe(fromBlock);
    // Stored plans leave out what they cannot read, and count what they can.
    expect(storedPlan({ goal: "g", nodes })?.omitted ?? 0).toBe(stored);
    // Before the bound, the same step reads, or removes the plan, alike.
    const first = decode("zq-plan", { goal: "g", nodes: [step] });
    expect(first?.type === "plan" ? 0 : undefined).toBe(fromBlock === undefined ? undefined : 0);
  });

  it("opens a stored plan within the same bounds, adding the steps it leaves out to those counted", () => {
    const nodes = Array.from({ length: MAX_PLAN_STEPS + 30 }, (_, i) => ({ id: `p${i}`, label: "x".repeat(500) }));
    const plan = storedPlan({ goal: "g", nodes, omitted: 5 });
    expect(plan?.nodes).toHaveLength(MAX_PLAN_STEPS);
    expect(plan?.nodes[0].label).toHaveLength(MAX_NAME_CHARS);
    expect(plan?.omitted).toBe(35);
    expect(storedPlan({ goal: "g", nodes: [], omitted: -3 })).toEqual({ goal: "g", nodes: [] });
  });

  it("keeps a learned block's first ideas, each with its first premises, and counts the rest", () => {
    const idea = (i: number, premises: string[] = []) => ({ id: `ideia ${i}`, statement: `Enunciado ${i}.`, premises });
    const premises = Array.from({ length: MAX_LINKS + 3 }, (_, i) => `premissa ${i}`);
    const nodes = [
      idea(0, premises),
      { id: "sem enunciado" },
      ...Array.from({ length: MAX_BLOCK_IDEAS + 4 }, (_, i) => idea(i + 1)),
    ];
    const seg = decode("zq-learned", { nodes });
    if (seg?.type !== "learned") throw new Error("no ideas");
    expect(seg.nodes.map((n) => n.id)).toEqual(Array.from({ length: MAX_BLOCK_IDEAS }, (_, i) => `ideia-${i}`));
    expect(seg.nodes[0].premises).toEqual(premises.slice(0, MAX_LINKS).map(slugifyId));
    expect(seg.omitted).toEqual({ ideas: 5, premises: 3 });
    expect(decode("zq-learned", { nodes: [idea(1, ["a"])] })).not.toHaveProperty("omitted");
  });

  it("keeps at most a reply's bound of ideas across its learned blocks, counting the rest", () => {
    const ideas = (from: number) =>
      Array.from({ length: MAX_BLOCK_IDEAS }, (_, i) => ({ id: `i${from + i}`, statement: "s" }));
    const reply = [0, 1, 2, 3].map((b) => block("zq-learned", { nodes: ideas(b * MAX_BLOCK_IDEAS) })).join("\n");
    const learned = parseTutorBlocks(reply, false).flatMap((s) => (s.type === "learned" ? [s] : []));
    expect(learned.reduce((n, s) => n + s.nodes.length, 0)).toBe(MAX_REPLY_IDEAS);
    expect(learned.map((s) => s.omitted?.ideas ?? 0)).toEqual([0, 0, MAX_BLOCK_IDEAS, MAX_BLOCK_IDEAS]);
  });

  it("reads only question blocks to find the pending question", () => {
    const nodes = Array.from({ length: 5000 }, (_, i) => ({ id: i, label: `Passo ${i}` }));
    const text = `${block("zq-question", { prompt: "Antes?" })}\n${block("zq-plan", { nodes })}\n${block("zq-question", { prompt: "Pronto?" })}`;
    const parse = vi.spyOn(JSON, "parse");
    try {
      // Only blocks follow the first question, so it is still the one moved last.
      expect(lastQuestion(text)?.prompt).toBe("Antes?");
      expect(parse.mock.calls.map(([body]) => String(body).length < 100)).toEqual([true]);
    } finally {
      parse.mockRestore();
    }
  });

  it("cuts every text of a block at its bound, an ellipsis standing for the rest", () => {
    const huge = "ã".repeat(2 * MAX_PROMPT_CHARS);
    const plan = decode("zq-plan", { goal: huge, nodes: [{ id: huge, label: huge, status: huge, deps: [huge] }] });
    const learned = decode("zq-learned", { nodes: [{ id: huge, label: huge, statement: huge, premises: [huge] }] });
    const question = decode("zq-question", { kind: "choice", prompt: huge, options: [huge] });
    if (plan?.type !== "plan" || learned?.type !== "learned" || question?.type !== "question") throw new Error("");
    const [step] = plan.plan.nodes;
    const [idea] = learned.nodes;
    const texts: [string, string | undefined, number][] = [
      ["goal", plan.plan.goal, MAX_GOAL_CHARS],
      ["step id", step.id, MAX_NAME_CHARS],
      ["step label", step.label, MAX_NAME_CHARS],
      ["step status", step.status, MAX_NAME_CHARS],
      ["dependency", step.deps?.[0], MAX_NAME_CHARS],
      ["idea label", idea.label, MAX_NAME_CHARS],
      ["statement", idea.statement, MAX_STATEMENT_CHARS],
      ["prompt", question.question.prompt, MAX_PROMPT_CHARS],
      ["option", question.question.options?.[0], MAX_STATEMENT_CHARS],
    ];
    for (const [what, text, max] of texts) expect([what, text?.length, text?.at(-1)]).toEqual([what, max, "…"]);
    // Cut alike, a dependency still names its step, and a premise its idea.
    expect(step.deps).toEqual([step.id]);
    expect(idea.premises).toEqual([idea.id]);
    expect(idea.id.length).toBeLessThan(MAX_NAME_CHARS);
  });
});

describe("slugifyId", () => {
  it.each([
    ["Regra da Cadeia!", "regra-da-cadeia"],
    ["Função 2º", "funcao-2o"],
    ["--A--", "a"],
    ["x²", "x2"],
    ["ﬁm", "fim"],
    ["Ação/Reação", "acao-reacao"],
    ["  Lei   de Ohm  ", "lei-de-ohm"],
    ["π", ""],
    ["日本", ""],
  ])("%s gives %s", (input, slug) => {
    expect(slugifyId(input)).toBe(slug);
  });
});

describe("isSelfAssessment", () => {
  it.each([
    ["Você já viu derivadas?", true],
    ["Are you familiar with limits?", true],
    ["Qual o seu nível?", true],
    ["VOCÊ CONHECE a regra?", true],
    ["Quanto você se sente confortável com frações?", true],
    ["Do you know the chain rule?", true],
    ["How familiar are you?", false],
    ["Você calculou? Sabe dizer", false],
    ["vocês sabem a resposta", false],
    ["Qual é a derivada de x²?", false],
    ["Your answer shows you knowledge", true],
    ["Você? Não. Sua experiência?", true],
    ["Qual sua opinião? Você sabe", true],
    ["Sabe o que você acha?", false],
    ["Você\nsabe", true],
    ["Você já viu? ", true],
    ["seuconhecimento sabe", false],
    ["Seu_ sabe", false],
    ["Em seu caderno, ressabe", false],
    ["yourself know", false],
    ["you, 2know", false],
  ])("%s → %s", (prompt, expected) => {
    expect(isSelfAssessment(prompt)).toBe(expected);
  });

  // Read as one pattern with a gap, a prompt of many "você" took seconds from 30 KB on.
  it.each([
    ["60 KB of “você”", "você ".repeat(12_000), false],
    ["60 KB of “você”, then sabe", "você ".repeat(12_000) + "sabe?", true],
    ["60 KB of “você?”, then sabe", "você? ".repeat(10_000) + "sabe", false],
    ["a megabyte of “você”, then ? and sabe", "você ".repeat(200_000) + "? sabe", false],
    ["a megabyte of “sua”, then nível", "sua ".repeat(250_000) + "nível", true],
  ])("decides over %s", (_, prompt, expected) => {
    expect(isSelfAssessment(prompt)).toBe(expected);
  });
});

describe("lastQuestion and pendingQuestion", () => {
  const q1 = block("zq-question", { prompt: "primeira" });
  const q2 = block("zq-question", { prompt: "segunda", kind: "choice", options: ["a", "b"], answer: 0 });

  it("answers the last question of the finished reply", () => {
    expect(lastQuestion(`${q1}\nE agora:\n${q2}`)?.prompt).toBe("segunda");
    expect(lastQuestion("Só texto.")).toBeUndefined();
    expect(lastQuestion(`${F}zq-question\n{"prompt":"sem fim"}`)).toBeUndefined();
  });

  const bad = block("zq-question", { kind: "choice" });
  const many = (n: number, between: string) =>
    Array.from({ length: n }, (_, i) => block("zq-question", { prompt: `q${i}` })).join(between);
  it.each<[string, string, string | undefined, number]>([
    ["only blocks after the first question", many(60, "\n"), "q0", 1],
    ["text between the questions", many(60, "\nE agora:\n"), "q59", 2],
    ["text after the last question", many(60, "\n") + "\nFim.", "q59", 2],
    ["questions that do not read, first and last", `${bad}\n${many(3, "\nE:\n")}\nFim.\n${bad}`, "q2", 4],
    ["text before a question and a plan", `Oi\n${q1}\n${block("zq-plan", { nodes: [] })}`, "primeira", 1],
    ["no question that reads", `${bad}\nOi\n${bad}`, undefined, 2],
  ])("answers the question parsing would put last, reading only what can be it: %s", (_, text, prompt, reads) => {
    const parsed = parseTutorBlocks(text, false).flatMap((s) => (s.type === "question" ? [s.question.prompt] : []));
    expect(parsed.at(-1)).toBe(prompt);
    const parse = vi.spyOn(JSON, "parse");
    try {
      expect(lastQuestion(text)?.prompt).toBe(prompt);
      expect(parse).toHaveBeenCalledTimes(reads);
    } finally {
      parse.mockRestore();
    }
  });

  it("treats a question as pending only while a reply is the last stored message", () => {
    const reply = { role: "assistant", body: { text: q2 } };
    const source = { role: "user", body: { text: "[source] …", hidden: true, source: { pages: [1] } } };
    expect(pendingQuestion([reply])?.answer).toBe(0);
    expect(pendingQuestion([reply, source])).toBeUndefined();
    expect(pendingQuestion([{ role: "assistant", body: null }])).toBeUndefined();
    expect(pendingQuestion([])).toBeUndefined();
  });
});
