// The review in the real window against the stand-in server's scripted replies: the tutor's
// question, the learner's answer, the suggested rating confirmed with a key, the idea
// rescheduled once; and plain recall when the server refuses the tutor.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, inPage, Key, makeHome, shotsAtSizes, signUp, startApp, until } from "./harness.mjs";

const DAY = 86_400_000;
const IDEAS = [
  { id: "regra-da-cadeia", label: "Regra da cadeia", statement: "A derivada de $f(g(x))$ é $f'(g(x))\\,g'(x)$." },
  { id: "derivada", label: "Derivada", statement: "A derivada mede a taxa de variação instantânea." },
];

const home = makeHome("vardel-review-");
let app;
let driver;

const control = (path, body) => app.server.post(path, body);
/** A streamed tutor reply carrying `text`, as the model endpoint sends it. */
function reply(text) {
  const event = (e) => ({ event: e });
  return {
    path: "/v1/messages",
    steps: [
      { status: 200, headers: { "Content-Type": "text/event-stream" } },
      event({
        type: "message_start",
        message: {
          id: "m",
          type: "message",
          role: "assistant",
          content: [],
          usage: { input_tokens: 40, output_tokens: 1 },
        },
      }),
      event({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }),
      event({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } }),
      event({ type: "content_block_stop", index: 0 }),
      event({ type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 12 } }),
      event({ type: "message_stop" }),
    ],
  };
}
const refusal = (repeat = false) => ({
  path: "/v1/messages",
  repeat,
  steps: [{ status: 429 }, { send: JSON.stringify({ error: { message: "Limite de uso atingido." } }) }],
});
async function tutorRequests() {
  const all = await app.server.get("/_test/requests");
  return all.filter((r) => r.target === "/v1/messages").map((r) => JSON.parse(r.body));
}

const $ = (css) => driver.wait(until.elementLocated(By.css(css)), 15000);
const text = async (css) => {
  await $(css);
  return driver.executeScript("return document.querySelector(arguments[0])?.textContent.trim() ?? null", css);
};
const call = async (command, args = {}) => {
  const r = await inPage(
    driver,
    `return await window.__VARDEL__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});`,
  );
  assert.equal(r.error, undefined, `${command}: ${r.error}`);
  return r.value;
};
const railLabel = () =>
  driver.executeScript(
    `return [...document.querySelectorAll(".rail button")].map((b) => b.title).find((t) => t.startsWith("Revisar"))`,
  );

/** Saves the page at both sizes; nothing of the screen may stick out of the window. */
const shots = (name) =>
  shotsAtSizes(driver, name, async (where) => {
    const out = await driver.executeScript(`
      const bad = [];
      for (const el of document.querySelectorAll(".topbar > *, .review-column > *, .review-rating")) {
        const r = el.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.right > innerWidth + 0.5 || r.left < -0.5) bad.push(el.className + " " + JSON.stringify([r.left, r.right]));
      }
      for (const el of document.querySelectorAll(".review-rating > *"))
        if (el.scrollWidth > el.clientWidth + 1) bad.push("cut: " + el.textContent);
      return bad;`);
    assert.deepEqual(out, [], where);
  });

before(async () => {
  app = await startApp(home);
  driver = app.driver;
  await signUp(driver, "revisao@example.org");
  const session = await call("session_create", { title: "Derivadas", goal: "derivadas", mode: "teach", docId: null });
  await call("graph_upsert", {
    sessionId: session.id,
    nodes: IDEAS,
    edges: [{ src: "derivada", dst: "regra-da-cadeia" }],
  });
  // New ideas come back after three days: these two are due now, the chain rule first.
  driver = await app.relaunch(() => {
    const db = join(home.home, ".local/share/app.vardel.desktop/vardel.db");
    const now = Date.now();
    const sql = `UPDATE reviews SET due = ${now - 2 * 3600_000} WHERE node_id = 'regra-da-cadeia';
                 UPDATE reviews SET due = ${now - 3600_000} WHERE node_id = 'derivada';`;
    const run = spawnSync("sqlite3", [db, sql], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
  });
  await $(".app");
});
after(() => app?.stop());

describe("the review", () => {
  it("asks with the tutor, grades, and reschedules the idea once on key 3", async () => {
    await control("/_test/script", {
      replies: [
        reply("“Por que a derivada da função de dentro aparece como fator?”"),
        refusal(), // the next card's question, asked ahead
        reply("Boa explicação.\nRATING: 3\nFaltou dizer que a derivada de fora é avaliada na função de dentro."),
        refusal(true),
      ],
    });
    await driver.wait(async () => (await railLabel()) === "Revisar (2 para hoje)", 15000);
    await driver.findElement(By.css('.rail button[title^="Revisar"]')).click();
    assert.equal(await text(".review-topic"), "Regra da cadeia");
    await driver.wait(async () => (await driver.findElements(By.css(".review-answer-box"))).length === 1, 15000);
    assert.equal(await text(".review-count"), "1 de 2");
    assert.equal(await text(".review-question"), "Por que a derivada da função de dentro aparece como fator?");
    // The answer box has the focus: typing goes there at once.
    await driver.wait(
      async () =>
        (await driver.executeScript("return document.activeElement?.className")) === "input review-answer-box",
      5000,
      "the answer box takes the focus",
    );
    // The next card's question has been asked (and refused) before the learner answers.
    await driver.wait(async () => (await tutorRequests()).length >= 2, 15000);
    await shots("review-question");

    await driver.switchTo().activeElement().sendKeys("Porque a função de dentro também varia: 4", Key.ENTER);
    await $(".review-rating.suggested");
    assert.equal(await text(".review-given"), "Porque a função de dentro também varia: 4");
    assert.equal(await text(".review-feedback"), "Faltou dizer que a derivada de fora é avaliada na função de dentro.");
    assert.equal(await text(".review-rating.suggested .review-rating-label"), "3 Bom");
    assert.equal(await text(".review-rating.suggested .review-suggested"), "sugestão");
    assert.equal(
      await text(".review-keys"),
      "Enter aceita a sugestão do tutor · 1 a 4 escolhem · a data é quando ela volta",
    );
    assert.equal(
      await driver.findElement(By.css('.review-rating[data-rating="2"]')).getAttribute("title"),
      "Lembrei com esforço ou pela metade (2)",
    );

    const asked = await tutorRequests();
    assert.deepEqual(
      asked.map((r) => [r.vardel_prompt.id, r.max_tokens]),
      [
        ["review-ask", 2000],
        ["review-ask", 2000],
        ["review-grade", 3000],
      ],
    );
    assert.equal(asked[0].vardel_prompt.language, "auto");
    assert.equal(
      asked[0].messages[0].content[0].text,
      `Proposition: ${IDEAS[0].statement}\nTopic: Regra da cadeia\nIt builds on: ${IDEAS[1].statement}`,
    );
    assert.match(
      asked[2].messages[0].content[0].text,
      /\n\nQuestion: Por que a derivada.*\n\nLearner's answer: Porque a função de dentro também varia: 4$/s,
    );
    await shots("review-graded");

    const before = Date.now();
    // A double press rates once.
    await driver.actions().sendKeys("33").perform();
    await driver.wait(async () => (await text(".review-count")) === "2 de 2", 15000);
    const card = await call("review_card", { nodeId: "regra-da-cadeia" });
    assert.ok(card.due > before + DAY / 2, `rescheduled to ${new Date(card.due).toISOString()}`);
    assert.equal(card.reps, 1);
    await driver.wait(async () => (await railLabel()) === "Revisar (1 para hoje)", 15000);
    const today = await call("activity", {
      offsetMin: new Date().getTimezoneOffset(),
      today: new Date().toLocaleDateString("sv"),
      since: new Date().toLocaleDateString("sv"),
    });
    assert.equal(today.days.at(-1)?.reviews, 1);
  });

  it("falls back to plain recall when the server refuses the tutor", async () => {
    await $(".review-recall");
    assert.equal(await text(".review-topic"), "Derivada");
    assert.equal(await text(".review-error"), "Limite de uso atingido. A revisão segue sem o tutor.");
    assert.equal(await text("h2.review-question"), "O que você lembra sobre isso?");
    assert.equal(await text(".review-recall .hint"), "Tente lembrar antes de ver.");
    await shots("review-recall");
    await (await driver.findElement(By.xpath('//button[normalize-space()="Mostrar a ideia"]'))).click();
    await $(".review-ratings");
    assert.equal(await text(".review-idea .md"), IDEAS[1].statement);
    assert.equal((await driver.findElements(By.css(".review-rating.suggested"))).length, 0);
    assert.equal(await text(".review-keys"), "1 a 4 escolhem · a data é quando ela volta");
    // Without a suggestion Enter does nothing; 2 rates.
    await driver.actions().sendKeys(Key.ENTER).perform();
    assert.equal((await driver.findElements(By.css(".review-ratings"))).length, 1);
    await driver.actions().sendKeys("2").perform();
    await $(".review-end");
    assert.equal(await text(".review-end h2"), "Revisão de hoje concluída");
    assert.match(await text(".review-end .hint"), /^2 ideias revisadas\. A próxima revisão é em .+\.$/);
    await driver.wait(async () => (await railLabel()) === "Revisar", 15000);
    await shots("review-end");
    await (await driver.findElement(By.xpath('//button[normalize-space()="Aprender algo novo"]'))).click();
    await driver.wait(async () => (await driver.findElements(By.css(".review-end"))).length === 0, 10000);
  });
});
