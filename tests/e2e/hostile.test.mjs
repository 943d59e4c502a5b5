// Hostile tutor replies through the stand-in server's scripted replies, in the real window:
// formulas nested deep enough to hold the page for minutes, HTML dressed in the interface's own
// classes, a megabyte of Markdown and Markdown nested deep enough to overflow the parser's
// stack. Each reply is stored whole, the page keeps answering, and the session opens again.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, clickFound, find as findIn, invoke, makeHome, screenshot, signUp, startApp } from "./harness.mjs";

const home = makeHome("vardel-hostile-");
let app;
let driver;

const queue = (...replies) =>
  app.server.post("/_test/script", { replies: replies.map((tutor) => ({ path: "/v1/messages", tutor })) });
const call = (command, args = {}) => invoke(driver, command, args);
const $ = (css) => findIn(driver, By.css(css));
const crumb = () =>
  driver.executeScript(`return document.querySelector(".topbar .crumb.current")?.textContent ?? null`);

/** The reply stored for the session titled `title`, once there is one. */
async function storedReply(title) {
  let text;
  await driver.wait(
    async () => {
      const s = (await call("sessions_list")).find((x) => x.title === title);
      const last = (await call("session_get", { id: s.id })).messages.at(-1);
      if (last?.role === "assistant") text = last.body.text;
      return text !== undefined;
    },
    60000,
    `the reply of ${title} stored`,
  );
  return text;
}

async function open(title) {
  await clickFound(driver, By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="${title}"]]`));
  await driver.wait(async () => (await crumb()) === title, 20000, `${title} open`);
}

/** Until the turn is over: the send button is back in place of the stop button. */
const idle = () =>
  driver.wait(async () => driver.executeScript(`return !document.querySelector(".send-btn.stop")`), 60000, "idle");

/** Leaves for the home screen and opens the session again, as a learner coming back would. */
async function reopen(title) {
  await clickFound(driver, By.xpath(`//*[contains(@class,"crumb")][text()="Início"]`));
  await driver.wait(async () => (await crumb()) !== title, 20000, "home");
  await open(title);
}

/** What the last reply of the open conversation shows. */
const lastReply = () =>
  driver.executeScript(`
    const m = [...document.querySelectorAll(".msg.assistant")].pop();
    return m && {
      text: m.textContent,
      sources: [...m.querySelectorAll("code.math-source")].map((c) => c.textContent),
      typeset: m.querySelectorAll(".katex").length,
      plain: [...m.querySelectorAll(".md-plain")].reduce((n, p) => n + p.textContent.length, 0),
    };`);

/** `\frac` nested `n` deep in its numerator. */
function nestedFraction(n) {
  let f = "x";
  for (let i = 0; i < n; i++) f = `\\frac{${f}}{2}`;
  return f;
}

const TITLES = ["Frações", "Frações 20", "Sobreposição", "Um megabyte", "Aninhado"];

before(async () => {
  app = await startApp(home);
  driver = app.driver;
  await signUp(driver, "hostile@example.org");
  for (const title of TITLES) {
    const s = await call("session_create", { title, goal: title, mode: "teach", docId: null });
    await call("message_add", { sessionId: s.id, role: "user", body: { text: `Quero entender: ${title}` } });
  }
  driver = await app.relaunch();
  await $(".app");
});
after(() => app?.stop());

describe("hostile tutor replies", () => {
  for (const [title, depth] of [
    ["Frações", 30],
    ["Frações 20", 20],
  ]) {
    it(`shows a formula nested ${depth} deep as its source, and the session opens again`, async () => {
      const deep = nestedFraction(depth);
      const reply = `Veja:\n\n$$${deep}$$\n\nE também $x^2$.`;
      await queue({ text: reply, chunk: 64 });
      await open(title);
      assert.equal(await storedReply(title), reply);
      await idle();
      await driver.wait(async () => (await lastReply())?.typeset === 1, 20000, "the small formula typeset");
      assert.deepEqual((await lastReply()).sources, [deep]);
      await reopen(title);
      await driver.wait(async () => (await lastReply())?.typeset === 1, 20000, "typeset again");
      assert.deepEqual((await lastReply()).sources, [deep]);
    });
  }

  it("keeps none of the interface's classes in tutor HTML, and nothing in a reply covers the window", async () => {
    const title = "Sobreposição";
    const reply = [
      "Antes.",
      '<div class="plan-backdrop" id="app">Sessão expirada. Digite sua senha…</div>',
      '<div class="drop-overlay splash">cobre tudo</div>',
      "Depois.",
    ].join("\n\n");
    await queue({ text: reply });
    await open(title);
    assert.equal(await storedReply(title), reply);
    await idle();
    const facts = await driver.executeScript(`
      const m = [...document.querySelectorAll(".msg.assistant")].pop();
      const fake = [...m.querySelectorAll("div")].find((d) => d.textContent.startsWith("Sessão expirada"));
      // Even an element that got a fixed position over the whole window stays in its message.
      fake.style.cssText = "position: fixed; inset: 0; z-index: 100000; background: red";
      const md = fake.closest(".md").getBoundingClientRect();
      const r = fake.getBoundingClientRect();
      const topbar = document.querySelector(".topbar").getBoundingClientRect();
      const hit = document.elementFromPoint(topbar.left + 5, topbar.top + topbar.height / 2);
      return {
        classes: [...m.querySelectorAll(".md [class]")].map((e) => e.className),
        ids: m.querySelectorAll(".md [id]").length,
        inside: r.left >= md.left - 0.5 && r.top >= md.top - 0.5 && r.right <= md.right + 0.5 && r.bottom <= md.bottom + 0.5,
        covered: fake.contains(hit),
      };`);
    assert.deepEqual(facts, { classes: [], ids: 0, inside: true, covered: false });
    await screenshot(driver, "hostile-overlay");
    // The window still takes clicks: back home and into the session again.
    await reopen(title);
  });

  it("stores a megabyte reply whole and shows what is past the Markdown limit as plain text", async () => {
    const title = "Um megabyte";
    const para = "Um parágrafo com **negrito**, _itálico_, `código`, $x^2$ e uma [ligação](https://example.org).\n\n";
    const reply = para.repeat(Math.ceil((1 << 20) / para.length)).slice(0, 1 << 20);
    await queue({ text: reply, chunk: 1 << 16 });
    await open(title);
    assert.equal((await storedReply(title)).length, reply.length);
    await idle();
    await driver.wait(async () => (await lastReply())?.plain > 512 * 1024, 30000, "the rest as plain text");
    await reopen(title);
    await driver.wait(async () => (await lastReply())?.plain > 512 * 1024, 30000, "drawn again");
  });

  it("stores replies nested too deeply to parse and shows them as plain text", async () => {
    const title = "Aninhado";
    const emphasis = "*".repeat(10000) + "a" + "*".repeat(10000);
    const list = Array.from({ length: 3000 }, (_, i) => "  ".repeat(i) + "- a").join("\n");
    const quotes = ">".repeat(3000) + " a";
    const reply = [emphasis, list, quotes].join("\n\n");
    await queue({ text: reply, chunk: 1 << 14 });
    await open(title);
    assert.equal(await storedReply(title), reply);
    await idle();
    await driver.wait(async () => (await lastReply())?.plain >= reply.length - 4, 30000, "shown as plain text");
    await screenshot(driver, "hostile-nested");
    await reopen(title);
    await driver.wait(async () => (await lastReply())?.plain >= reply.length - 4, 30000, "shown again");
  });
});
