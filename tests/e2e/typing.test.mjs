// Undo and redo of typing in the real window: the web view binds no key to its editing history,
// so the window's own keys run it in every text field (the goal box, the composer), while the
// handwriting board beside them keeps its own history for the same keys outside a field.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, clickFound, find, inPage, Key, makeHome, reloadPage, signUp, startApp } from "./harness.mjs";

const home = makeHome("vardel-typing-");
let app;
let driver;

const $ = (css) => find(driver, By.css(css));
const click = (css) => clickFound(driver, By.css(css));
const value = (css) => driver.executeScript("return document.querySelector(arguments[0])?.value ?? null", css);
const enabled = (css) => driver.executeScript("return !document.querySelector(arguments[0])?.disabled", css);
/** Presses Ctrl with `key`, and Shift too when asked. */
async function ctrl(key, { shift = false } = {}) {
  let keys = driver.actions().keyDown(Key.CONTROL);
  if (shift) keys = keys.keyDown(Key.SHIFT);
  keys = keys.sendKeys(key);
  if (shift) keys = keys.keyUp(Key.SHIFT);
  await keys.keyUp(Key.CONTROL).perform();
}
/** Waits until the field `css` holds `want`. */
const holds = (css, want, what) =>
  driver.wait(async () => (await value(css)) === want, 5000, `${what}: ${css} should hold ${JSON.stringify(want)}`);

before(async () => {
  app = await startApp(home);
  driver = app.driver;
  await signUp(driver, "typing@example.org");
  // A session whose last message is the tutor's: opening it starts no turn.
  const r = await inPage(
    driver,
    `const v = window.__VARDEL__;
     const s = await v.invoke("session_create", { title: "Derivadas", goal: "derivadas", mode: "teach", docId: null });
     await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender: derivadas" } });
     await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: "O que é uma taxa de variação?" } });`,
  );
  assert.equal(r.error, undefined, r.error);
  await reloadPage(driver);
  await $(".app");
});

after(() => app?.stop());

describe("typing in a text field", () => {
  it("is undone with Ctrl+Z and redone with Ctrl+Shift+Z and Ctrl+Y in the goal box", async () => {
    const goal = await $("#goal-input");
    await goal.click();
    await goal.sendKeys("derivadas parciais");
    assert.equal(await enabled(".goal-start"), true);

    await ctrl("z");
    await holds("#goal-input", "", "Ctrl+Z");
    // The page heard the change as any other edit: there is no goal to start any more.
    assert.equal(await enabled(".goal-start"), false);
    await ctrl("z", { shift: true });
    await holds("#goal-input", "derivadas parciais", "Ctrl+Shift+Z");
    assert.equal(await enabled(".goal-start"), true);
    await ctrl("z");
    await holds("#goal-input", "", "Ctrl+Z again");
    await ctrl("y");
    await holds("#goal-input", "derivadas parciais", "Ctrl+Y");
  });

  it("is undone and redone in the composer, and the board keeps its own undo outside the field", async () => {
    await click(`.drawer-item-main`);
    const box = await $(".composer-answer");
    await box.click();
    await box.sendKeys("a inclinação da reta");
    assert.equal(await enabled(".send-btn"), true);
    await ctrl("z");
    await holds(".composer-answer", "", "Ctrl+Z");
    assert.equal(await enabled(".send-btn"), false);
    await ctrl("z", { shift: true });
    await holds(".composer-answer", "a inclinação da reta", "Ctrl+Shift+Z");
    await ctrl("z");
    await holds(".composer-answer", "", "Ctrl+Z again");
    await ctrl("y");
    await holds(".composer-answer", "a inclinação da reta", "Ctrl+Y");

    // One stroke on the board: the composer may attach it.
    await click('.ink-handle[title="Abrir quadro (caneta)"]');
    const canvas = await $(".ink-board.open .ink-live");
    await driver
      .actions()
      .move({ origin: canvas, x: -40, y: 0 })
      .press()
      .move({ origin: canvas, x: 0, y: 20 })
      .move({ origin: canvas, x: 40, y: 0 })
      .release()
      .perform();
    const attach = 'button[aria-label="Anexar o quadro"]';
    await driver.wait(async () => enabled(attach), 5000, "the stroke did not reach the composer");

    // In the composer Ctrl+Z is the typing's; the stroke stays.
    await (await $(".composer-answer")).click();
    await (await $(".composer-answer")).sendKeys(" no ponto");
    await ctrl("z");
    await holds(".composer-answer", "a inclinação da reta", "Ctrl+Z beside the board");
    assert.equal(await enabled(attach), true, "Ctrl+Z in the composer undid the board");

    // Outside a field it is the board's.
    await driver.executeScript("document.activeElement.blur()");
    await ctrl("z");
    await driver.wait(async () => !(await enabled(attach)), 5000, "Ctrl+Z outside a field left the stroke");
    await ctrl("z", { shift: true });
    await driver.wait(async () => enabled(attach), 5000, "Ctrl+Shift+Z outside a field did not bring the stroke back");
    assert.equal(await value(".composer-answer"), "a inclinação da reta");
  });
});
