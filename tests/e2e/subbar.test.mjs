// The session's sub-bar in the real window: the lesson map's enlarged view opens in a dialog and
// closes by its button, Escape and the backdrop, and the subject menu's field takes the focus
// as the menu opens, so that typing goes there.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, drawerAtRest, invoke, Key, resizePage, screenshot, SIZES, until } from "./harness.mjs";
import { startSignedIn, storeConversation } from "./study.mjs";

const PLAN = {
  goal: "limites",
  nodes: [
    { id: "funcao", label: "Funções", status: "known", deps: [] },
    { id: "limite", label: "Introdução aos limites laterais e infinitos", status: "done", deps: ["funcao"] },
    { id: "continuidade", label: "Continuidade", status: "current", deps: ["limite"] },
    { id: "derivada", label: "Derivada como limite", status: "todo", deps: ["limite", "continuidade"] },
  ],
};

let app;
let driver;

before(async () => {
  app = await startSignedIn("vardel-subbar-", "barra@example.org");
  driver = app.driver;
  const id = await storeConversation(driver, { title: "Limites", goal: "limites", reply: "Vamos por partes." });
  await invoke(driver, "session_update", { id, patch: { plan: PLAN } });
  await driver.executeScript(
    `localStorage.setItem("zq.map.open", "true"); localStorage.setItem("zq.ink.open", "false");`,
  );
  await driver.navigate().refresh();
  await $(".app");
  await resizePage(driver, ...SIZES[0]);
  await (await $(".drawer-item-main")).click();
  await $(".session-map .plan-map rect");
  // The session measures its room as it opens, and the drawer may slide meanwhile: what the
  // test clicks is where it stays once the drawer is at rest.
  await drawerAtRest(driver);
});
after(() => app?.stop());

const $ = (css) => driver.wait(until.elementLocated(By.css(css)), 15000);
const dialogs = () => driver.findElements(By.css(".plan-dialog"));
const closed = (how) =>
  driver.wait(async () => (await dialogs()).length === 0, 5000, `the enlarged map closed by ${how}`);
/** Width and node height of the map drawn in the side panel, or in the dialog. */
const map = (css) =>
  driver.executeScript(
    `const m = document.querySelector(arguments[0]);
     return m && { width: Math.round(m.querySelector("svg").getBoundingClientRect().width),
                   node: Number(m.querySelector("rect").getAttribute("height")),
                   lines: m.querySelectorAll(".plan-node")[1].querySelectorAll("text").length };`,
    css,
  );

describe("the lesson map's enlarged view", () => {
  async function expand() {
    await (await $('.session-map [aria-label="Ampliar mapa"]')).click();
    const dialog = await $('.plan-dialog[role="dialog"][aria-label="Mapa da lição ampliado"]').catch(async (err) => {
      await screenshot(driver, "failed-map-dialog");
      throw err;
    });
    await $(".plan-dialog .plan-map.large rect");
    return dialog;
  }

  it("opens with the larger map and closes by its button, Escape and the backdrop", async () => {
    const panel = await map(".session-map .plan-map");
    await expand();
    const large = await map(".plan-dialog .plan-map");
    assert.deepEqual([panel.node, large.node], [40, 66]);
    // The long label takes 2 lines in the panel, as many as it needs (up to 4) in the dialog.
    assert.deepEqual([panel.lines, large.lines], [2, 3]);
    assert.ok(
      large.width > panel.width,
      `the dialog's map (${large.width}) is wider than the panel's (${panel.width})`,
    );
    assert.equal(await driver.findElement(By.css(".plan-dialog h2")).getText(), "Mapa da lição");
    // The close button has the focus, so Escape and Enter reach the dialog at once.
    await driver.wait(
      async () => (await driver.executeScript(`return document.activeElement?.title`)) === "Fechar (Esc)",
      5000,
      "the focus on the close button",
    );
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      await drawerAtRest(driver);
      await screenshot(driver, `session-map-dialog-${w}x${h}`);
    }
    await resizePage(driver, ...SIZES[0]);
    // The drawer that gave way to the map at the small size slides back behind the dialog.
    await drawerAtRest(driver);

    await (await $('.plan-dialog [title="Fechar (Esc)"]')).click();
    await closed("its button");

    await expand();
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await closed("Escape");

    // A click on the backdrop, beside the dialog; a click inside the dialog keeps it open.
    const dialog = await expand();
    await driver.actions().move({ origin: dialog, x: 0, y: 0 }).click().perform();
    assert.equal((await dialogs()).length, 1);
    const box = await dialog.getRect();
    assert.ok(box.x > 10, `room beside the dialog (${JSON.stringify(box)})`);
    await driver
      .actions()
      .move({ x: Math.round(box.x / 2), y: Math.round(box.y + box.height / 2) })
      .click()
      .perform();
    await closed("the backdrop");
    // The session is still there, as it was.
    await $(".session-map .plan-map rect");
  });
});

describe("the subject menu", () => {
  it("gives its field the focus as it opens, so typing goes there", async () => {
    await (await $('.subject-menu .pill[title="Matéria desta sessão"]')).click();
    await $(".subject-field");
    await driver.wait(
      async () => driver.executeScript(`return document.activeElement?.classList.contains("subject-field")`),
      5000,
      "the focus in the subject field",
    );
    // Keys go to whatever has the focus: no click into the field first.
    await driver.actions().sendKeys("Cálculo I").perform();
    assert.equal(await driver.findElement(By.css(".subject-popover .popover-item")).getText(), "Criar Cálculo I");
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(
      async () =>
        (await driver.executeScript(`return document.querySelector(".subject-menu .pill").textContent`)) ===
        "Cálculo I",
      10000,
      "the new subject on the pill",
    );
  });
});
