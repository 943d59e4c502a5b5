// How the screens share the window, in the real app: a screen's styles reach no other screen.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, inPage, resizePage, screenshot, until } from "./harness.mjs";
import { startSignedIn } from "./study.mjs";

const F = "```";
const block = (kind, body) => `${F}${kind}\n${JSON.stringify(body)}\n${F}`;
const QUESTION = {
  kind: "choice",
  prompt: "Qual é a derivada de $x^2$?",
  options: ["$x$", "$2x$", "$x^2/2$"],
  answer: 1,
};

let app;
let driver;

before(async () => {
  app = await startSignedIn("vardel-screens-", "telas@example.org");
  driver = app.driver;
  // A session waiting for the answer to a choice card, with the board open beside it.
  const r = await inPage(
    driver,
    `const v = window.__VARDEL__;
     const s = await v.invoke("session_create", { title: "Derivadas", goal: "derivadas", mode: "teach", docId: null });
     await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender: derivadas" } });
     await v.invoke("message_add", { sessionId: s.id, role: "assistant",
       body: { text: ${JSON.stringify(`Vamos ver de onde você parte.\n${block("zq-question", QUESTION)}`)} } });
     localStorage.setItem("zq.ink.open", "true");
     localStorage.setItem("zq.drawer.open", "true");`,
  );
  assert.equal(r.error, undefined, r.error);
  await driver.navigate().refresh();
  await $(".app");
});
after(() => app?.stop());

const $ = (css) => driver.wait(until.elementLocated(By.css(css)), 15000);
const crumb = () => driver.executeScript(`return document.querySelector(".topbar .crumb.current")?.textContent ?? ""`);
const onScreen = (title) => driver.wait(async () => (await crumb()) === title, 10000, `on "${title}"`);

async function openSession() {
  await (await $(".drawer-item-main")).click();
  await onScreen("Derivadas");
  await $(".qcard.choice.pending .katex");
  await $(".ink-board.open .ink-size");
}

/** What the card and the board's pen sizes look like: the layout a foreign rule would change. */
const layout = () =>
  driver.executeScript(`
    const look = (el) => {
      const s = getComputedStyle(el), r = el.getBoundingClientRect();
      return { display: s.display, align: s.alignItems, justify: s.justifyContent, text: s.textAlign,
               w: Math.round(r.width), h: Math.round(r.height), padding: s.padding, border: s.borderTopWidth };
    };
    return {
      card: look(document.querySelector(".qcard.choice")),
      options: [...document.querySelectorAll(".qcard-option")].map(look),
      sizes: [...document.querySelectorAll(".ink-board .ink-size")].map(look),
    };`);

describe("the screens share the window", () => {
  it("keeps each screen's styles to itself: the session looks the same after every other screen", async () => {
    await openSession();
    const before = await layout();
    assert.equal(before.options.length, 3);
    assert.ok(before.sizes.length >= 3);
    for (const [label, title] of [
      ["Configurações", "Configurações"],
      ["Biblioteca de PDFs", "Biblioteca"],
      ["Revisar", "Revisão"],
      ["Grafo de conhecimento", "Grafo de conhecimento"],
      ["Início", "Início"],
    ]) {
      await (await $(`.rail-btn[aria-label^="${label}"]`)).click();
      await onScreen(title);
      // Every tab of the settings, so that whatever a tab brings along is loaded too.
      if (title === "Configurações")
        for (const tab of await driver.findElements(By.css(".settings-tabs > button"))) await tab.click();
    }
    await openSession();
    assert.deepEqual(await layout(), before);
  });
});
