// Tutor blocks whose members have the wrong type, in the real window: a plan stored with a
// number as a step's label (as replies were taken before their members were checked) opens
// after a restart with its conversation, composer and map; a reply left with its effects
// pending and a value nested past what the native side reads is carried out on opening; a
// turn whose plan has a number label keeps the stored plan.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, clickFound, find as findIn, invoke, makeHome, screenshot, signUp, startApp } from "./harness.mjs";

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
  const turn = await call("session_create", { title: "Rótulo numérico", goal: "séries", mode: "teach", docId: null });
  await call("message_add", { sessionId: turn.id, role: "user", body: { text: "Quero entender: séries" } });
  driver = await app.relaunch();
  await $(".app");
});
after(() => app?.stop());

describe("tutor blocks with members of the wrong type", () => {
  it("opens a session whose stored plan has a number label after a restart, with its map", async () => {
    await open("Plano guardado");
    await driver.wait(async () => (await shown()).messages === 2, 20000, "the conversation shown");
    const facts = await shown();
    assert.equal(facts.composer, true);
    assert.equal(facts.error, null);
    // The step with a number for its label is drawn under its id; the one with a number id is left out.
    assert.deepEqual(facts.steps, ["limite (já sabe)", "Taxa de variação (agora)"]);
    await screenshot(driver, "blocks-stored-plan");
  });

  it("carries out a pending reply whose plan holds a value nested too deep, without an error", async () => {
    await open("Pendente");
    await driver.wait(async () => (await shown()).steps.length === 1, 20000, "the pending plan applied");
    assert.deepEqual(await shown(), { messages: 2, composer: true, steps: ["Taxa de variação (agora)"], error: null });
    const s = await sessionNamed("Pendente");
    const detail = await call("session_get", { id: s.id });
    assert.deepEqual(detail.session.plan.nodes, [{ id: "taxa", label: "Taxa de variação", status: "current" }]);
    assert.equal(detail.messages.at(-1).body.effects, undefined);
  });

  it("keeps the stored plan when a reply's plan has a step with a number label", async () => {
    const plan = { goal: "séries", nodes: [{ id: "serie", label: 5, status: "current" }] };
    await queue({ text: `Um plano.\n${block("zq-plan", plan)}\nE seguimos.` });
    await open("Rótulo numérico");
    await driver.wait(async () => (await shown()).messages === 2, 20000, "the reply shown");
    const s = await sessionNamed("Rótulo numérico");
    const detail = await call("session_get", { id: s.id });
    assert.equal(detail.messages.at(-1).role, "assistant");
    assert.equal(detail.session.plan, null);
    const chips = await driver.executeScript(
      `return [...document.querySelectorAll(".msg.assistant .chip")].map((c) => c.textContent)`,
    );
    assert.deepEqual(chips, []);
    assert.equal((await shown()).error, null);
  });
});
