// Tutor blocks whose members have other types than text, in the real window: a plan stored
// with numbers as a step's id, label and dependency opens after a restart with its
// conversation, composer and map; a reply left with its effects pending and a value nested past
// what the native side reads is carried out on opening; a turn whose plan has a label that is
// an object keeps the stored plan; a reply whose plan numbers its steps is stored, and opens
// after a restart; a reply with a plan of 100,000 steps (5.5 MB) and 20,000 ideas shows them
// as chips, never as text, and stores them within the bounds of a block, the steps left out
// counted.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  By,
  clickFound,
  find as findIn,
  invoke,
  longestPause,
  makeHome,
  screenshot,
  signUp,
  startApp,
} from "./harness.mjs";

const F = "```";
const block = (kind, body) => `${F}${kind}\n${JSON.stringify(body)}\n${F}`;

const home = makeHome("vardel-blocks-");
let app;
let driver;

const queue = (...replies) =>
  app.server.post("/_test/script", { replies: replies.map((tutor) => ({ path: "/v1/messages", tutor })) });
const call = (command, args = {}) => invoke(driver, command, args);
const $ = (css) => findIn(driver, By.css(css));
const crumb = () =>
  driver.executeScript(`return document.querySelector(".topbar .crumb.current")?.textContent ?? null`);
const sessionNamed = async (title) => (await call("sessions_list")).find((s) => s.title === title);

async function open(title) {
  await clickFound(driver, By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="${title}"]]`));
  await driver.wait(async () => (await crumb()) === title, 20000, `${title} open`);
}

/** What the open session shows: its messages, its composer, its map's steps and any error. */
const shown = () =>
  driver.executeScript(`return {
    messages: document.querySelectorAll(".conversation .msg").length,
    composer: !!document.querySelector(".composer-answer"),
    steps: [...document.querySelectorAll(".session-map .plan-node title")].map((t) => t.textContent),
    edges: document.querySelectorAll(".session-map .plan-edge").length,
    error: document.querySelector(".session-error p")?.textContent ?? null,
  }`);

/** A value nested `depth` lists deep. */
const nested = (depth) => JSON.parse("[".repeat(depth) + "]".repeat(depth));

const HOSTILE_PLAN = {
  goal: "limites",
  nodes: [
    { id: "limite", label: 5, status: "known" },
    { id: 42, status: "todo" },
    { id: "taxa", label: "Taxa de variação", status: "current", deps: ["limite", 42] },
  ],
};
const DEEP_REPLY = `Montei um plano.\n${block("zq-plan", {
  nodes: [{ id: "taxa", label: "Taxa de variação", status: "current", notes: nested(300) }],
})}\n`;

before(async () => {
  app = await startApp(home);
  driver = app.driver;
  await signUp(driver, "blocos@example.org");
  const stored = await call("session_create", { title: "Plano guardado", goal: "limites", mode: "teach", docId: null });
  await call("message_add", { sessionId: stored.id, role: "user", body: { text: "Quero entender: limites" } });
  await call("message_add", { sessionId: stored.id, role: "assistant", body: { text: "Vamos aos limites." } });
  await call("session_update", { id: stored.id, patch: { phase: "teach", plan: HOSTILE_PLAN } });
  // As a reply was stored when the app ended before its plan reached the session.
  const pending = await call("session_create", { title: "Pendente", goal: "taxas", mode: "teach", docId: null });
  await call("message_add", { sessionId: pending.id, role: "user", body: { text: "Quero entender: taxas" } });
  await call("message_add", {
    sessionId: pending.id,
    role: "assistant",
    body: { text: DEEP_REPLY, effects: "pending" },
  });
  for (const title of ["Rótulo objeto", "Plano numerado", "Plano enorme", "Perguntas enormes", "Ideias demais"]) {
    const turn = await call("session_create", { title, goal: "séries", mode: "teach", docId: null });
    await call("message_add", { sessionId: turn.id, role: "user", body: { text: "Quero entender: séries" } });
  }
  driver = await app.relaunch();
  await $(".app");
});
after(() => app?.stop());

describe("tutor blocks with members of other types than text", () => {
  it("opens a session whose stored plan has number members after a restart, with its map", async () => {
    await open("Plano guardado");
    await driver.wait(async () => (await shown()).messages === 2, 20000, "the conversation shown");
    const facts = await shown();
    assert.equal(facts.composer, true);
    assert.equal(facts.error, null);
    // Numbers are read as text: the label 5, the step 42 and the dependency on it.
    assert.deepEqual(facts.steps, ["5 (já sabe)", "42 (a fazer)", "Taxa de variação (agora)"]);
    assert.equal(facts.edges, 2);
    await screenshot(driver, "blocks-stored-plan");
  });

  it("carries out a pending reply whose plan holds a value nested too deep, without an error", async () => {
    await open("Pendente");
    await driver.wait(async () => (await shown()).steps.length === 1, 20000, "the pending plan applied");
    assert.deepEqual(await shown(), {
      messages: 2,
      composer: true,
      steps: ["Taxa de variação (agora)"],
      edges: 0,
      error: null,
    });
    const s = await sessionNamed("Pendente");
    const detail = await call("session_get", { id: s.id });
    assert.deepEqual(detail.session.plan.nodes, [{ id: "taxa", label: "Taxa de variação", status: "current" }]);
    assert.equal(detail.messages.at(-1).body.effects, undefined);
  });

  it("keeps the stored plan when a reply's plan has a step whose label is an object", async () => {
    const plan = { goal: "séries", nodes: [{ id: "serie", label: { pt: "Séries" }, status: "current" }] };
    await queue({ text: `Um plano.\n${block("zq-plan", plan)}\nE seguimos.` });
    await open("Rótulo objeto");
    await driver.wait(async () => (await shown()).messages === 2, 20000, "the reply shown");
    const s = await sessionNamed("Rótulo objeto");
    const detail = await call("session_get", { id: s.id });
    assert.equal(detail.messages.at(-1).role, "assistant");
    assert.equal(detail.session.plan, null);
    const chips = await driver.executeScript(
      `return [...document.querySelectorAll(".msg.assistant .chip")].map((c) => c.textContent)`,
    );
    assert.deepEqual(chips, []);
    assert.equal((await shown()).error, null);
  });

  it("shows a huge plan and ideas as their chips, never as text, and stores them within bounds", async () => {
    const steps = Array.from({ length: 100_000 }, (_, i) => ({
      id: i + 1,
      label: `Passo ${i + 1}`,
      status: i ? "todo" : "current",
      deps: i ? [i] : [],
    }));
    const ideas = Array.from({ length: 20_000 }, (_, i) => ({
      id: `Ideia ${i}`,
      statement: `Enunciado ${i}.`,
      premises: i ? [`Ideia ${i - 1}`] : [],
    }));
    const reply = [
      "Montei um plano grande.",
      block("zq-plan", { goal: "meta ".repeat(100_000), nodes: steps }),
      block("zq-learned", { nodes: ideas }),
      "Vamos começar.",
    ].join("\n");
    await queue({ text: reply, chunk: 1 << 16 });
    const facts = () =>
      driver.executeScript(`const m = document.querySelector(".msg.assistant");
        return m && !m.classList.contains("streaming") && {
          chips: [...m.querySelectorAll(".chip")].map((c) => c.textContent),
          body: /"nodes"|Enunciado|Passo 1/.test(m.textContent),
          end: m.textContent.trimEnd().endsWith("Vamos começar."),
          steps: document.querySelectorAll(".session-map .plan-node").length,
          more: document.querySelector(".session-map .plan-more")?.textContent ?? null,
        }`);
    const expected = {
      chips: ["Plano atualizado", "+100 no grafo"],
      body: false,
      end: true,
      steps: 200,
      more: "… e mais 99.800 passos",
    };
    const pause = await longestPause(driver, async () => {
      await open("Plano enorme");
      await driver.wait(async () => (await facts())?.steps === 200, 60000, "the reply and its plan drawn");
    });
    assert.deepEqual(await facts(), expected);
    assert.ok(pause < 1000, `the page answered within ${pause} ms`);
    const s = await sessionNamed("Plano enorme");
    const { plan } = (await call("session_get", { id: s.id })).session;
    assert.equal(plan.nodes.length, 200);
    assert.equal(plan.omitted, 99_800);
    assert.equal(plan.goal.length, 1000);
    const graph = await call("graph_get");
    assert.equal(graph.nodes.length, 100);
    assert.equal(graph.edges.length, 99);
    await screenshot(driver, "blocks-huge-plan");
    driver = await app.relaunch();
    await $(".app");
    await open("Plano enorme");
    await driver.wait(async () => (await facts())?.steps === 200, 60000, "the plan drawn after a restart");
    assert.deepEqual(await facts(), expected);
  });

  it("stores a reply's plan whose steps are numbered, and opens it after a restart", async () => {
    const plan = {
      goal: "séries",
      nodes: [
        { id: 1, label: "Sequências", status: "done" },
        { id: 2, label: "Séries", status: "current", deps: [1] },
        { id: 3, label: 3, status: "todo", deps: [1, 2] },
      ],
    };
    await queue({ text: `Um plano numerado.\n${block("zq-plan", plan)}\nE seguimos.` });
    await open("Plano numerado");
    await driver.wait(async () => (await shown()).steps.length === 3, 20000, "the plan drawn");
    const s = await sessionNamed("Plano numerado");
    const stored = (await call("session_get", { id: s.id })).session.plan;
    assert.deepEqual(stored.nodes, [
      { id: "1", label: "Sequências", status: "done" },
      { id: "2", label: "Séries", status: "current", deps: ["1"] },
      { id: "3", label: "3", status: "todo", deps: ["1", "2"] },
    ]);
    driver = await app.relaunch();
    await $(".app");
    await open("Plano numerado");
    await driver.wait(async () => (await shown()).steps.length === 3, 20000, "the plan drawn after a restart");
    assert.deepEqual(await shown(), {
      messages: 2,
      composer: true,
      steps: ["Sequências (aprendido)", "Séries (agora)", "3 (a fazer)"],
      edges: 3,
      error: null,
    });
  });
});

describe("what a reply's blocks draw together", () => {
  /** Leaves for the home screen and opens the session again, as a learner coming back would. */
  async function reopen(title) {
    await clickFound(driver, By.xpath(`//*[contains(@class,"crumb")][text()="Início"]`));
    await driver.wait(async () => (await crumb()) !== title, 20000, "home");
    await open(title);
  }
  /** The stored reply of the open session as drawn, once it is no longer streaming. */
  const drawn = () =>
    driver.executeScript(`const m = [...document.querySelectorAll(".conversation .msg.assistant")].pop();
      return m && !m.classList.contains("streaming") && {
        cards: m.querySelectorAll(".qcard").length,
        pending: m.querySelectorAll(".qcard.pending").length,
        chips: [...m.querySelectorAll(".chip")].map((c) => c.textContent),
        more: m.querySelector(".msg-more")?.textContent ?? null,
        height: m.getBoundingClientRect().height,
      }`);
  /** The longest pauses of the page while the reply streams in and is drawn, and at a later opening. */
  async function pauses(title, ready) {
    const streamed = await longestPause(driver, async () => {
      await open(title);
      await driver.wait(async () => ready(await drawn()), 60000, `${title} drawn`);
    });
    const reopened = await longestPause(driver, async () => {
      await reopen(title);
      await driver.wait(async () => ready(await drawn()), 60000, `${title} drawn again`);
    });
    return [streamed, reopened];
  }

  it("draws 60 question cards at a block's bounds within one budget, and the cards drawn take an answer", async () => {
    // Each card a 64 KB prompt and 50 options of 4,000 characters: a 15.8 MB reply.
    const questions = Array.from({ length: 60 }, (_, i) =>
      block("zq-question", {
        kind: "choice",
        prompt: `Pergunta ${i}: ` + "palavra ".repeat(8192),
        options: Array.from({ length: 50 }, (_, k) => `opção ${k} `.repeat(600).slice(0, 4000)),
      }),
    );
    const reply = questions.join("\n");
    await queue({ text: reply, chunk: 1 << 16 });
    const [streamed, reopened] = await pauses("Perguntas enormes", (d) => d && d.cards > 0);
    const facts = await drawn();
    console.log(`60 large questions: ${streamed} ms streamed, ${reopened} ms reopened, ${facts.height} px tall`);
    // Two cards, and the rest counted as the text past a reply's drawing is.
    const rest = reply.length - (questions[0].length + questions[1].length + 2);
    assert.deepEqual(
      { cards: facts.cards, pending: facts.pending, more: facts.more },
      {
        cards: 2,
        pending: 2,
        more: `… e mais ${rest.toLocaleString("pt-BR")} caracteres`,
      },
    );
    // What a megabyte of text takes: it was 1,380,955 px tall.
    assert.ok(facts.height < 100_000, `the message is ${facts.height} px tall`);
    // Every opening answers within a second; the turn that stores 15.8 MB and hands it back may
    // take a little longer on a loaded machine.
    assert.ok(streamed < 2000 && reopened < 1000, `pauses of ${streamed} and ${reopened} ms`);
    assert.equal(
      (await call("session_get", { id: (await sessionNamed("Perguntas enormes")).id })).messages.at(-1).body.text,
      reply,
    );

    // The pending question is the first, moved after the others: its card is drawn last.
    await queue({ text: "Certo." });
    await driver.executeScript(`[...document.querySelectorAll(".msg.assistant .qcard")].pop()
      .querySelectorAll(".qcard-option")[1].click()`);
    await clickFound(driver, By.css(".send-btn"));
    const s = await sessionNamed("Perguntas enormes");
    let messages;
    await driver.wait(
      async () => (messages = (await call("session_get", { id: s.id })).messages).at(-1).body.text === "Certo.",
      30000,
      "answered",
    );
    assert.deepEqual(messages.at(-2).body.choice, { index: 1, correct: null, survey: false });
  });

  it("draws no chip for the learned blocks past a reply's bound of ideas", async () => {
    const reply = Array.from({ length: 500 }, (_, i) =>
      block("zq-learned", { nodes: [{ id: `ideia ${i}`, label: `Ideia ${i}`, statement: `Enunciado ${i}.` }] }),
    ).join("\n");
    await queue({ text: reply, chunk: 1024 });
    const [streamed, reopened] = await pauses("Ideias demais", (d) => d && d.chips.length > 0);
    const { chips } = await drawn();
    console.log(`500 learned blocks: ${streamed} ms streamed, ${reopened} ms reopened`);
    assert.deepEqual(chips, Array(200).fill("+1 no grafo"));
    assert.ok(streamed < 1000 && reopened < 1000, `pauses of ${streamed} and ${reopened} ms`);
    await screenshot(driver, "blocks-many-learned");
  });
});
