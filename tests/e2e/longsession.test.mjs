// A long stored conversation in the real window: the page holds its newest messages when it
// opens at its end, older ones come as the learner scrolls up, a search hit opens it at its
// first message, and printing puts all of it in the page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, inPage, Key, shotsAtSizes } from "./harness.mjs";
import { reload, routeOf, startSignedIn } from "./study.mjs";

const COUNT = 160;

describe("a long conversation", () => {
  let app;
  let driver;
  let ids;

  before(async () => {
    app = await startSignedIn("vardel-long-", "longa@example.org");
    driver = app.driver;
    const r = await inPage(
      driver,
      `const v = window.__VARDEL__;
       const s = await v.invoke("session_create", { title: "Conversa longa", goal: "derivadas", mode: "teach", docId: null });
       const ids = [];
       for (let i = 0; i < ${COUNT}; i++) {
         const text = i === 0 ? "Quero entender derivadas com um girassol." :
           i % 2 ? "### Passo " + i + "\\n\\nA regra: $x^{" + i + "}$ vira $" + i + "x^{" + (i - 1) + "}$.\\n\\n- um\\n- dois" :
           "Entendi o passo " + (i - 1) + ".";
         const m = await v.invoke("message_add", { sessionId: s.id, role: i % 2 ? "assistant" : "user", body: { text } });
         ids.push(m.id);
       }
       return ids;`,
    );
    assert.equal(r.error, undefined, r.error);
    ids = r.value;
    await reload(driver, By);
  });

  after(() => app?.stop());

  const open = async () => {
    await driver.executeScript(`document.querySelector(".topbar .link-crumb")?.click()`);
    await driver.wait(async () => (await driver.findElements(By.id("goal-input"))).length === 1, 10000);
    await driver.executeScript(
      `[...document.querySelectorAll(".drawer-item-main")].find((b) => b.textContent.includes("Conversa longa")).click()`,
    );
    await driver.wait(
      async () => (await driver.findElements(By.css(`[data-msg="${ids.at(-1)}"]`))).length === 1,
      10000,
    );
  };
  const inPageIds = () =>
    driver.executeScript(`return [...document.querySelectorAll(".conversation [data-msg]")].map((e) => e.dataset.msg)`);
  const view = () =>
    driver.executeScript(`const c = document.querySelector(".conversation");
      return { top: c.scrollTop, bottom: c.scrollHeight - c.scrollTop - c.clientHeight };`);

  it("opens at its end with its newest messages, and adds older ones as the view goes up", async () => {
    await open();
    const shown = await inPageIds();
    assert.ok(shown.length < COUNT / 2, `${shown.length} messages in the page`);
    assert.deepEqual(shown, ids.slice(-shown.length));
    await driver.wait(async () => (await view()).bottom <= 2, 5000);
    await shotsAtSizes(driver, "session-long", async (where) => {
      await driver.wait(async () => (await view()).bottom <= 80, 5000, where);
    });
    // Up to the top, a screenful at a time: the messages in view stay in place as older ones come.
    for (let i = 0; i < 400 && (await inPageIds()).length < COUNT; i++) {
      const moved = await inPage(
        driver,
        `const c = document.querySelector(".conversation");
         // As the learner's wheel does: the view stops following the end.
         c.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: -c.clientHeight }));
         c.scrollTop = Math.max(0, c.scrollTop - c.clientHeight);
         const top = c.getBoundingClientRect().top;
         const anchor = [...c.querySelectorAll("[data-msg]")].find((e) => e.getBoundingClientRect().top >= top);
         const before = anchor.getBoundingClientRect().top;
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         return Math.abs(anchor.getBoundingClientRect().top - before);`,
      );
      assert.equal(moved.error, undefined, moved.error);
      assert.ok(moved.value <= 1, `the view moved by ${moved.value} px while older messages came`);
    }
    assert.deepEqual(await inPageIds(), ids);
    const first = await driver.findElement(By.css(`[data-msg="${ids[0]}"]`));
    assert.match(await first.getText(), /girassol/);
  });

  it("opens at a message far from the end that a search finds, marked", async () => {
    await driver.executeScript(`document.querySelector(".topbar .link-crumb")?.click()`);
    await driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    const field = await driver.findElement(By.id("quick-search"));
    await field.sendKeys("girassol");
    await driver.wait(
      async () =>
        driver.executeScript(
          `return [...document.querySelectorAll(".qs-group")].some((g) => g.textContent === "Nas conversas")`,
        ),
      10000,
    );
    // The first hit of that group, chosen by keyboard.
    const index = await driver.executeScript(`const all = [...document.querySelectorAll(".qs-list > *")];
      const at = all.findIndex((g) => g.matches(".qs-group") && g.textContent === "Nas conversas");
      return all.filter((e) => e.matches(".qs-item")).indexOf(all[at + 1]);`);
    for (let i = 0; i < index; i++) await field.sendKeys(Key.ARROW_DOWN);
    await field.sendKeys(Key.ENTER);
    await driver.wait(async () => (await routeOf(driver))?.focus === ids[0], 10000);
    await driver.wait(
      async () => (await driver.findElements(By.css(`.msg.found[data-msg="${ids[0]}"]`))).length === 1,
      10000,
    );
    const inView =
      await driver.executeScript(`const c = document.querySelector(".conversation").getBoundingClientRect();
      const m = document.querySelector('[data-msg="${ids[0]}"]').getBoundingClientRect();
      return m.bottom > c.top && m.top < c.bottom;`);
    assert.ok(inView, "the found message is in view");
  });

  it("has the whole conversation in the page before printing", async () => {
    await open();
    assert.ok((await inPageIds()).length < COUNT);
    await driver.executeScript(`window.dispatchEvent(new Event("beforeprint"))`);
    assert.deepEqual(await inPageIds(), ids);
  });
});
