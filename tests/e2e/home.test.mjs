// The home screen in the real window: a newcomer's onboarding, a session started from the
// goal box landing in the session, the home board at both window sizes, a session's
// Markdown export written into the Downloads folder of the temporary home, and the mascot
// standing still while the window cannot be seen.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, inPage, Key, makeHome, resizePage, shotsAtSizes, signUp, SIZES, startApp, until } from "./harness.mjs";

/** Saves the page at both sizes, checked for overflow, then returns to the first. */
const shots = (driver, name) => shotsAtSizes(driver, name, (where) => overflowCheck(driver, where));

// Nothing of the home screen may stick out sideways or be cut off.
async function overflowCheck(driver, where) {
  const out = await driver.executeScript(`
    const bad = [];
    for (const el of document.querySelectorAll(".home-subbar > *, .home-inner > *, .goal-actions > *, .home-col > *")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.left < 0 || r.right > innerWidth + 0.5) bad.push(el.className + " " + Math.round(r.left) + ".." + Math.round(r.right));
    }
    return bad;`);
  assert.deepEqual(out, [], `overflow on ${where}`);
}

const byText = (text, tag = "*") => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);

async function call(driver, name, args = {}) {
  const r = await inPage(
    driver,
    `return await window.__VARDEL__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)});`,
  );
  assert.equal(r.error, undefined, `${name}: ${r.error}`);
  return r.value;
}

describe("home and session start", () => {
  const home = makeHome("vardel-home-");
  let app;
  let driver;

  before(async () => {
    app = await startApp(home);
    driver = app.driver;
    await signUp(driver, "home@example.org");
  });

  after(() => app?.stop());

  it("asks a newcomer what they study, then offers the goal box", async () => {
    await driver.wait(
      async () => (await driver.findElements(byText("Boas-vindas ao Vardel"))).length === 1,
      20000,
      "no onboarding",
    );
    await shots(driver, "home-onboarding");
    await driver.findElement(By.xpath("//button[.//strong[text()='Faculdade']]")).click();
    const field = await driver.wait(async () => (await driver.findElements(By.css(".onboarding-text")))[0], 5000);
    // The sentence field takes the focus when the area is picked.
    await driver.wait(
      async () => driver.executeScript("return document.activeElement?.classList.contains('onboarding-text')"),
      3000,
    );
    await shots(driver, "home-onboarding-area");
    await field.sendKeys("Engenharia Civil, Cálculo I está difícil.");
    await driver.findElement(By.css(".onboarding-actions .btn.primary")).click();
    await driver.wait(
      async () => (await driver.findElements(By.id("goal-input"))).length === 1,
      10000,
      "no goal box after onboarding",
    );

    const settings = await call(driver, "settings_get");
    assert.equal(settings.tutor.area, "faculdade");
    assert.equal(settings.tutor.about, "Estou na faculdade. Engenharia Civil, Cálculo I está difícil.");
    // With no session yet the starters of the chosen area are offered.
    await driver.findElement(byText("Por que a regra da cadeia funciona", "span"));
    await shots(driver, "home-empty");
  });

  it("starts a session from the goal and lands in it", async () => {
    const goal = await driver.findElement(By.id("goal-input"));
    const start = await driver.findElement(By.css(".goal-start"));
    assert.equal(await start.isEnabled(), false, "Começar is enabled without a goal");
    await goal.sendKeys("derivadas");
    assert.equal(await start.isEnabled(), true);
    await goal.sendKeys(Key.ENTER);

    // The home screen gives way to the session, named in the top bar.
    await driver.wait(
      async () => (await driver.findElements(By.id("goal-input"))).length === 0,
      10000,
      "still on home",
    );
    await driver.wait(
      async () =>
        (await driver.findElements(By.xpath("//*[contains(@class,'topbar')]//*[normalize-space(text())='derivadas']")))
          .length > 0,
      10000,
      "the session's title is not in the top bar",
    );

    const list = await call(driver, "sessions_list");
    assert.equal(list.length, 1);
    assert.deepEqual(
      [list[0].title, list[0].goal, list[0].mode, list[0].doc_id],
      ["derivadas", "derivadas", "teach", null],
    );
    const detail = await call(driver, "session_get", { id: list[0].id });
    assert.deepEqual(detail.messages[0].body, { text: "Quero entender: derivadas" });
    assert.equal(detail.messages[0].role, "user");
  });

  it("shows the session to continue, the streak and the activity on home", async () => {
    await driver.findElement(By.xpath("//*[contains(@class,'topbar')]//*[normalize-space(text())='Início']")).click();
    const goal = await driver.wait(async () => (await driver.findElements(By.id("goal-input")))[0], 10000);
    assert.equal(await goal.getAttribute("value"), "", "the goal stayed after starting");
    await driver.findElement(byText("Continuar", "h2"));
    await driver.findElement(byText("Ou comece algo novo", "h3"));
    // One session: three starters (the PDF row follows when the PDF import is built in).
    assert.equal((await driver.findElements(By.css(".home-row.starter:not(.pdf-row)"))).length, 3);
    assert.equal((await driver.findElements(By.css(".activity-cell"))).length, 18 * 7);
    // The opening message counts as today's study.
    const today = await driver.findElement(By.css(".activity-cell.today"));
    assert.match(await today.getAttribute("title"), /: 1 resposta$/);
    await driver.findElement(byText("1 dia seguido", "strong"));
    await shots(driver, "home-board");
  });

  it("starts a session from a library document with an empty goal", async () => {
    await call(driver, "doc_create", {
      input: { title: "Cálculo", file_name: "calculo.pdf", pages: ["um", "dois", "três"], outline: [] },
    });
    // The document list is read when the page starts.
    await driver.navigate().refresh();
    const material = await driver.wait(
      async () => (await driver.findElements(By.css(".goal-material .chip-btn")))[0],
      20000,
    );
    await material.click();
    await driver.findElement(By.xpath("//button[.//strong[text()='Cálculo']]")).click();
    await driver.findElement(byText("3 páginas · o tutor ensina a partir deste material", "small"));
    // Picking the document puts the focus back in the goal box.
    await driver.wait(async () => driver.executeScript("return document.activeElement?.id === 'goal-input'"), 3000);
    assert.equal(
      await driver.findElement(By.id("goal-input")).getAttribute("placeholder"),
      "O que estudar nele? Ex.: capítulo 3. Deixe vazio para o material inteiro",
    );
    await shots(driver, "home-material");
    await driver.findElement(By.id("goal-input")).sendKeys(Key.ENTER);
    await driver.wait(
      async () => (await driver.findElements(By.id("goal-input"))).length === 0,
      10000,
      "still on home",
    );

    const created = (await call(driver, "sessions_list")).find((s) => s.title === "Cálculo");
    assert.ok(created, "no session titled after the document");
    assert.equal(created.goal, 'o conteúdo de "Cálculo"');
    assert.notEqual(created.doc_id, null);
    const detail = await call(driver, "session_get", { id: created.id });
    assert.deepEqual(detail.messages[0].body, {
      text: 'Quero entender: o conteúdo de "Cálculo"\n(material: "Cálculo")',
    });
    // Back home, the material is no longer pending. The session's top bar shows once its screen's code has loaded.
    await (
      await driver.wait(
        until.elementLocated(By.xpath("//*[contains(@class,'topbar')]//*[normalize-space(text())='Início']")),
        10000,
      )
    ).click();
    await driver.wait(async () => (await driver.findElements(By.id("goal-input"))).length === 1, 10000);
    assert.equal((await driver.findElements(By.css(".goal-doc"))).length, 0);
  });

  it("saves the session as Markdown in the Downloads folder", async () => {
    await driver.findElement(By.xpath("//button[contains(@class,'row-open')][.//*[text()='derivadas']]")).click();
    // A session view without its export menu is a failure, not a skip.
    const menu = await driver.wait(until.elementLocated(By.css(".export-menu button.pill")), 10000, "no export menu");
    await menu.click();
    await driver.findElement(By.xpath("//button[.//strong[text()='Markdown']]")).click();
    const note = await driver.wait(async () => (await driver.findElements(By.css(".export-note")))[0], 10000);
    assert.equal(await note.getText(), "Salvo em Downloads/derivadas.md");
    const file = join(home.home, "Downloads", "derivadas.md");
    assert.ok(existsSync(file));
    const text = readFileSync(file, "utf8");
    assert.ok(text.startsWith("# derivadas\n\n**Objetivo:** derivadas  \n**Começou em:** "), text);
    assert.ok(text.includes("## Conversa\n\n**Você:**\n\nQuero entender: derivadas\n"), text);
  });

  it("leaves the focus in the quick search when it opens as home does", async () => {
    // From the session of the last test: home and Ctrl+K at once, then typing.
    const home = await driver.findElement(By.css(".rail-logo"));
    await driver.actions().click(home).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    await driver.wait(async () => (await driver.findElements(By.id("goal-input"))).length === 1, 10000);
    await driver.wait(async () => (await driver.findElements(By.id("quick-search"))).length === 1, 10000);
    // Two frames: a deferred focus of the goal box would have run by then.
    await inPage(driver, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    await driver.actions().sendKeys("juros").perform();
    const [search, goal] = await driver.executeScript(
      `return [document.getElementById("quick-search").value, document.getElementById("goal-input").value]`,
    );
    assert.deepEqual([search, goal], ["juros", ""]);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  it("stops the mascot while the window is minimised or covered by another", async () => {
    await driver.findElement(By.css(".rail-logo")).click();
    await driver.wait(until.elementLocated(By.css(".home-hero canvas")), 10000);
    // Each frame the mascot draws fills its canvas.
    await driver.executeScript(`
      window.__heroPaints = 0;
      const fill = CanvasRenderingContext2D.prototype.fill;
      CanvasRenderingContext2D.prototype.fill = function (...args) {
        if (this.canvas.closest(".home-hero")) window.__heroPaints++;
        return fill.apply(this, args);
      };`);
    const paints = () => driver.executeScript("return window.__heroPaints");
    const moves = async (where) => {
      const from = await paints();
      await driver.wait(async () => (await paints()) > from + 2, 10000, `the mascot stands still ${where}`);
    };
    // Ten frames' time by the page's clock, once the page knows it cannot be seen.
    const standsStill = async (where) => {
      const from = await paints();
      await inPage(driver, "await new Promise((r) => setTimeout(r, 10 * 1000 / 15));");
      assert.equal(await paints(), from, `the mascot moves ${where}`);
    };
    const covered = (is) => driver.executeScript(`return window.__vardelWindowCovered === ${is}`);

    await moves("on the home screen");
    // Another window over the whole screen: the engine says nothing of it, the shell does.
    const cover = spawn("xmessage", ["-geometry", "1600x1000+0+0", "outra janela"], { stdio: "ignore" });
    try {
      await driver.wait(() => covered(true), 10000, "the page is never told the window is covered");
      await standsStill("behind another window");
    } finally {
      cover.kill();
    }
    await driver.wait(() => covered(false), 10000, "the page is never told the window is uncovered");
    await moves("once uncovered");

    await driver.manage().window().minimize();
    await driver.wait(() => driver.executeScript("return document.hidden"), 10000, "never hidden");
    await standsStill("while minimised");
    await driver.manage().window().setRect({ width: 1320, height: 860 });
    await resizePage(driver, ...SIZES[0]);
    await moves("once restored");
  });
});
