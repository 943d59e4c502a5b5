// How the screens share the window, in the real app: a screen's styles reach no other screen,
// a printed session is the conversation alone, and a small window keeps the conversation wide.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, inPage, Key, resizePage, screenshot, until } from "./harness.mjs";
import { startSignedIn, storeConversation } from "./study.mjs";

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
  await storeConversation(driver, {
    title: "Derivadas",
    goal: "derivadas",
    reply: `Vamos ver de onde você parte.\n${block("zq-question", QUESTION)}`,
  });
  await driver.executeScript(
    `localStorage.setItem("zq.ink.open", "true"); localStorage.setItem("zq.drawer.open", "true");`,
  );
  await driver.navigate().refresh();
  await $(".app");
});
after(() => app?.stop());

const $ = (css) => driver.wait(until.elementLocated(By.css(css)), 15000);
const crumb = () => driver.executeScript(`return document.querySelector(".topbar .crumb.current")?.textContent ?? ""`);
const onScreen = (title) => driver.wait(async () => (await crumb()) === title, 10000, `on "${title}"`);

async function openSession() {
  await driver.findElement(By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="Derivadas"]]`)).click();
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

/**
 * For each element `css` finds, what the print rules do to it: {hidden} when a rule that hides
 * (display: none) applies to it or to an ancestor, {clipped} when an ancestor that scrolls or
 * clips on screen has no print rule letting it grow (overflow: visible).
 */
const inPrint = (css) =>
  driver.executeScript(
    `const rules = [];
     const collect = (list, print) => {
       for (const r of list) {
         if (r.media) collect(r.cssRules, print || /\\bprint\\b/.test(r.media.mediaText));
         else if (print && r.style) rules.push(r);
       }
     };
     for (const sheet of document.styleSheets) collect(sheet.cssRules, false);
     const printed = (el, prop, value) => rules.some((r) => r.style.getPropertyValue(prop) === value && el.matches(r.selectorText));
     return [...document.querySelectorAll(arguments[0])].map((el) => {
       let hidden = false, clipped = false;
       for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
         hidden ||= printed(e, "display", "none");
         if (e !== el && getComputedStyle(e).overflowY !== "visible") clipped ||= !printed(e, "overflow", "visible");
       }
       return { hidden, clipped };
     });`,
    css,
  );

describe("printing a session", () => {
  it("prints the conversation alone: every other region of the session carries the print rule", async () => {
    // A session whose last turn failed (the error box), last written hours ago (the resume
    // card), with its document open in the page viewer and the board open.
    const r = await inPage(
      driver,
      `const v = window.__VARDEL__;
       const d = await v.invoke("doc_create", { input: { title: "Apostila", file_name: "apostila.pdf",
         pages: ["Derivadas são taxas de variação."], outline: [] } });
       const s = await v.invoke("session_create", { title: "Impressão", goal: "derivadas", mode: "teach", docId: d.id });
       await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender: derivadas" } });
       await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: "O que é uma taxa?" } });
       await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: "Quanto algo muda por unidade." } });`,
    );
    assert.equal(r.error, undefined, r.error);
    await app.server.post("/_test/script", {
      replies: [{ path: "/v1/messages", tutor: { deltas: ["Começo"], error: "Overloaded" } }],
    });
    await driver.navigate().refresh();
    await $(".app");
    // Three hours on: the last message is old enough for the resume card.
    await driver.executeScript(`const real = Date.now; Date.now = () => real() + 3 * 3600e3;`);
    await driver
      .findElement(By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="Impressão"]]`))
      .click();
    await $(".session-error");
    await $(".resume-card");
    await (await $(".session-subbar [title^='Abrir Apostila']")).click();
    await $(".viewer-overlay");
    const regions = [".rail", ".drawer", ".topbar", ".session-subbar", ".session-map", ".session-dock"];
    regions.push(".resume-card", ".session-error", ".viewer-overlay", ".ink-board");
    for (const css of regions) assert.equal((await inPrint(css))[0]?.hidden, true, `${css} is printed`);
    // Every message reaches the paper, whole: nothing hides it and no scrolling box cuts it.
    assert.deepEqual(await inPrint(".msg"), Array(3).fill({ hidden: false, clipped: false }));
  });
});

describe("a small window", () => {
  const conversation = () =>
    driver.executeScript(`return Math.round(document.querySelector(".session-center").getBoundingClientRect().width)`);
  const drawerShown = async () => (await driver.findElements(By.css(".drawer.open"))).length === 1;
  const settles = (check, what) => driver.wait(check, 5000, what);

  it("keeps the conversation at least 480 pixels wide: the drawer gives way first and comes back", async () => {
    await driver.navigate().refresh();
    await $(".app");
    await resizePage(driver, 1320, 860);
    await openSession();
    await settles(drawerShown, "the drawer beside the board at 1320×860");
    assert.ok((await conversation()) >= 480);

    await resizePage(driver, 1000, 600);
    await settles(
      async () => !(await drawerShown()) && (await conversation()) >= 480,
      "room at 1000×600 with the board",
    );
    await screenshot(driver, "session-board-1000x600");
    // The map instead of the board: still room, still without the drawer.
    await (await $(".ink-handle")).click();
    await $(".session-map");
    await settles(async () => (await conversation()) >= 480, "room at 1000×600 with the map");
    assert.equal(await drawerShown(), false);
    await screenshot(driver, "session-map-1000x600");
    // The learner's own Ctrl+B brings it back all the same.
    await driver.actions().keyDown(Key.CONTROL).sendKeys("b").keyUp(Key.CONTROL).perform();
    await settles(drawerShown, "the drawer the learner asked for");
    await (await $(`.rail-btn[aria-label="Recolher sessões (Ctrl+B)"]`)).click();
    await settles(async () => !(await drawerShown()), "closed again");
    // Closed by the learner, it stays closed when the window grows; opened, it stays.
    await resizePage(driver, 1320, 860);
    assert.equal(await drawerShown(), false);
    assert.equal(await driver.executeScript(`return localStorage.getItem("zq.drawer.open")`), "false");
    await driver.actions().keyDown(Key.CONTROL).sendKeys("b").keyUp(Key.CONTROL).perform();
    await settles(drawerShown, "the drawer at 1320×860");
    // Gave way without the learner: back as soon as the window has room again.
    await (await $(".ink-handle")).click();
    await resizePage(driver, 1000, 600);
    await settles(async () => !(await drawerShown()), "gave way again");
    await resizePage(driver, 1320, 860);
    await settles(drawerShown, "back with the room");
  });
});
