// Tooltips in the real window: the page's own layer shows an element's title on hover, takes it
// away when the element is pressed, closes or goes, never over the menu the element opened, and
// keeps it inside the window at the smallest size.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, resizePage, screenshot, until } from "./harness.mjs";
import { startSignedIn, storeConversation } from "./study.mjs";

let app;
let driver;

before(async () => {
  app = await startSignedIn("vardel-tips-", "dicas@example.org");
  driver = app.driver;
  await storeConversation(driver, {
    title: "Derivadas",
    goal: "derivadas",
    reply: "Vamos começar pela taxa de variação.",
  });
  await driver.executeScript(
    `localStorage.setItem("zq.ink.open", "true"); localStorage.setItem("zq.drawer.open", "true");`,
  );
  await driver.navigate().refresh();
  await $(".app");
});
after(() => app?.stop());

const $ = (css) => driver.wait(until.elementLocated(By.css(css)), 15000);

/** The tooltip layer: its text and box when shown, null when hidden; "due" while it waits to show. */
const tip = () =>
  driver.executeScript(`const t = document.querySelector(".vtip");
    if (!t) return "missing";
    if ("due" in t.dataset) return "due";
    if (t.hidden) return null;
    const r = t.getBoundingClientRect();
    return { text: t.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom };`);
const tipShows = (text) =>
  driver.wait(async () => (await tip())?.text === text, 5000, `the tooltip "${text}"`).then(() => tip());
/** Waits until no tooltip is due, then answers whether one shows. */
const settled = () => driver.wait(async () => (await tip()) !== "due", 5000).then(() => tip());
const hover = async (css) =>
  driver
    .actions()
    .move({ origin: await $(css) })
    .perform();

async function openSession() {
  await (await $(".drawer-item-main")).click();
  await $(".ink-board");
  await $(".session-center .msg");
}

describe("tooltips", () => {
  it("shows the board's collapse tooltip on hover and takes it away when the board closes", async () => {
    await resizePage(driver, 1320, 860);
    await openSession();
    await $(".ink-board.open");
    await hover(".ink-handle");
    await tipShows("Recolher quadro");
    await screenshot(driver, "tooltip-board-1320x860");
    await driver.actions().press().release().perform();
    await $(".ink-board:not(.open)");
    // The handle moved away from under the pointer: nothing names it there any more.
    const left = await settled();
    assert.ok(!left || !/quadro/.test(left.text), JSON.stringify(left));
  });

  it("goes when its element goes", async () => {
    await (await $(".composer-answer")).sendKeys("Taxa média");
    await hover(".send-btn");
    await tipShows("Enviar (Enter; Shift+Enter quebra a linha)");
    // A click from a script moves no pointer: the session's screen goes with its send button.
    await driver.executeScript(`document.querySelector('.rail-btn[aria-label^="Início"]').click()`);
    await driver.wait(async () => (await driver.findElements(By.css(".send-btn"))).length === 0, 10000);
    assert.equal(await settled(), null);
  });

  it("never covers the menu its button opened", async () => {
    await openSession();
    await hover(".export-menu > button");
    await tipShows("Exportar a sessão");
    await driver.actions().press().release().perform();
    const menu = await $(".export-popover");
    assert.equal(await settled(), null);
    // Back onto the button with its menu open: still nothing over the menu.
    await driver
      .actions()
      .move({ origin: await menu.findElement(By.css(".popover-item")) })
      .perform();
    await hover(".export-menu > button");
    const shown = await settled();
    if (shown) {
      const m = await menu.getRect();
      const apart =
        shown.right <= m.x || shown.left >= m.x + m.width || shown.bottom <= m.y || shown.top >= m.y + m.height;
      assert.ok(apart, `the tooltip ${JSON.stringify(shown)} covers the menu ${JSON.stringify(m)}`);
    }
    await driver.actions().press().release().perform();
    await driver.wait(async () => (await driver.findElements(By.css(".export-popover"))).length === 0, 5000);
  });

  it("keeps the send button's tooltip inside the window at 1000×600", async () => {
    await resizePage(driver, 1000, 600);
    await (await $(".composer-answer")).sendKeys("Taxa média");
    await hover(".send-btn");
    const shown = await tipShows("Enviar (Enter; Shift+Enter quebra a linha)");
    const [w, h] = await driver.executeScript("return [innerWidth, innerHeight]");
    assert.ok(shown.left >= 0 && shown.top >= 0 && shown.right <= w && shown.bottom <= h, JSON.stringify(shown));
    await screenshot(driver, "tooltip-send-1000x600");
    await resizePage(driver, 1320, 860);
  });
});
