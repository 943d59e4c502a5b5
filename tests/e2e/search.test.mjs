// The quick search in the real window: Ctrl+K from anywhere, the recent sessions and the
// actions, and the native search's hits, each chosen by keyboard and opening its place: a
// session, a message in its session, an idea in the graph and a passage at its page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, Key, resizePage, screenshot, until } from "./harness.mjs";
import { ALGEBRA, PHYSICS, reload, routeOf, startSignedIn, storeDocument, storeLesson } from "./study.mjs";

describe("the quick search", () => {
  let app;
  let driver;
  let algebra;
  let doc;

  before(async () => {
    app = await startSignedIn("vardel-search-", "busca@example.org");
    driver = app.driver;
    algebra = await storeLesson(driver, {
      title: "Função afim",
      goal: "entender a função afim",
      subject: "Matemática",
      ideas: ALGEBRA,
      reply: "O coeficiente angular mede a inclinação da reta.",
    });
    await storeLesson(driver, {
      title: "Leis de Newton",
      goal: "as leis de Newton",
      subject: "Física",
      ideas: PHYSICS,
      reply: "Vamos às três leis.",
    });
    // Pages long enough to be searched each on its own.
    const filler = " Texto de apoio do capítulo, com exemplos resolvidos e exercícios propostos.".repeat(6);
    doc = await storeDocument(driver, "Cálculo volume 1", [
      "Introdução ao cálculo." + filler,
      "Limites de sequências." + filler,
      "A reta tangente e sua inclinação no ponto." + filler,
    ]);
    await reload(driver, By);
  });

  after(() => app?.stop());

  const field = () => driver.findElement(By.id("quick-search"));

  /** Ctrl+K, then the text typed into the field. */
  async function ask(text) {
    // A screen that is still loading has no top bar yet, so no field to focus.
    await driver.wait(async () => driver.executeScript(`return !!document.getElementById("quick-search")`), 10000);
    await driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    await driver.wait(async () => driver.executeScript(`return document.activeElement?.id === "quick-search"`), 5000);
    if (text) await field().sendKeys(text);
  }

  /** The menu as text: groups, items and status lines, marks in brackets. */
  const menu = () =>
    driver.executeScript(`
      const out = [];
      for (const el of document.querySelectorAll(".qs-list > *")) {
        if (el.matches(".qs-group")) out.push("# " + el.textContent);
        else if (el.matches(".qs-status")) out.push("… " + el.textContent);
        else {
          const t = el.querySelector(".qs-title").cloneNode(true);
          for (const m of t.querySelectorAll("mark")) m.replaceWith("[" + m.textContent + "]");
          out.push((el.classList.contains("active") ? "> " : "  ") + t.textContent);
        }
      }
      return out;`);

  /** Moves the active item down to the first item of `group` and presses Enter. */
  async function choose(group) {
    await driver.wait(async () => (await menu()).includes(`# ${group}`), 10000);
    const lines = await menu();
    const items = lines.filter((l) => !l.startsWith("# ") && !l.startsWith("… "));
    const target = lines.indexOf(`# ${group}`) + 1;
    const index = items.indexOf(lines[target]);
    for (let i = 0; i < index; i++) await field().sendKeys(Key.ARROW_DOWN);
    await driver.wait(
      async () => (await menu()).some((l) => l.startsWith("> ") && l === "> " + lines[target].slice(2)),
      5000,
    );
    await field().sendKeys(Key.ENTER);
  }

  it("opens with Ctrl+K from anywhere on the recent sessions and every action", async () => {
    await driver.findElement(By.css('.rail [aria-label="Biblioteca de PDFs"]')).click();
    await ask("");
    await driver.wait(until.elementLocated(By.css(".qs-menu")), 5000);
    const lines = await menu();
    assert.deepEqual(lines.slice(0, 3), [
      "# Recentes",
      "> Leis de Newton · Diagnóstico · 2 mensagens · agora",
      "  Função afim · Diagnóstico · 2 mensagens · agora",
    ]);
    assert.ok(lines.includes("# Ações") && lines.includes("  Leitura e fonte"));
    assert.ok(!lines.includes("# Tutor"));
    const foot = await driver.executeScript(`return document.querySelector(".qs-foot").textContent`);
    assert.equal(foot, "↑↓ navegarEnter abrirEsc fechar");
    for (const [w, h] of [
      [1320, 860],
      [1000, 600],
    ]) {
      await resizePage(driver, w, h);
      await driver.executeScript(`document.getElementById("quick-search").focus()`);
      await screenshot(driver, `search-recent-${w}x${h}`);
    }
    await resizePage(driver, 1320, 860);
    // Escape leaves the field; the menu closes soon after.
    await field().sendKeys(Key.ESCAPE);
    // Asked in the page: a handle to the menu found just as it goes is refused by the driver as stale.
    await driver.wait(async () => driver.executeScript(`return !document.querySelector(".qs-menu")`), 5000);
  });

  it("finds a session and opens it", async () => {
    await ask("Funcao afim");
    await driver.wait(async () => (await menu()).includes("# Sessões"), 10000);
    const lines = await menu();
    assert.ok(lines.includes("  [Função] [afim]"), lines.join("\n"));
    assert.equal(lines.at(-1), "  Aprender sobre “Funcao afim”");
    await resizePage(driver, 1000, 600);
    await screenshot(driver, "search-results-1000x600");
    await resizePage(driver, 1320, 860);
    await screenshot(driver, "search-results-1320x860");
    await choose("Sessões");
    await driver.wait(async () => (await routeOf(driver))?.name === "session", 10000);
    assert.deepEqual(await routeOf(driver), { name: "session", id: algebra.session });
    // The session's screen replaces the field once the screen's code has loaded; the new one is empty.
    await driver.wait(until.elementLocated(By.css(".session-screen")), 10000);
    assert.equal(await driver.executeScript(`return document.getElementById("quick-search").value`), "");
  });

  it("finds a message and opens its session at it, with the snippet's marks as text", async () => {
    await ask("coeficiente");
    await driver.wait(async () => (await menu()).includes("# Nas conversas"), 10000);
    const marks = await driver.executeScript(
      `return [...document.querySelectorAll(".qs-item mark")].map((m) => m.textContent)`,
    );
    assert.ok(
      marks.some((m) => /coeficiente/i.test(m)),
      JSON.stringify(marks),
    );
    const text = await driver.executeScript(`return document.querySelector(".qs-list").textContent`);
    assert.ok(!/[\u0002\u0003]/.test(text));
    await choose("Nas conversas");
    await driver.wait(async () => (await routeOf(driver))?.focus === algebra.reply, 10000);
    assert.deepEqual(await routeOf(driver), { name: "session", id: algebra.session, focus: algebra.reply });
  });

  it("finds an idea and shows it selected in the graph", async () => {
    await ask("segunda lei");
    await choose("Ideias aprendidas");
    await driver.wait(async () => (await routeOf(driver))?.name === "graph", 10000);
    assert.deepEqual(await routeOf(driver), { name: "graph", focus: "segunda-lei" });
    const heading = await driver.wait(until.elementLocated(By.css(".node-card h3")), 10000);
    assert.equal(await heading.getText(), "Segunda lei");
  });

  it("finds a passage and opens the document at its page", async () => {
    await ask("tangente");
    await driver.wait(async () => (await menu()).includes("# Nos PDFs"), 10000);
    const sub = await driver.executeScript(
      `return [...document.querySelectorAll(".qs-item .qs-sub")].map((s) => s.textContent).find((t) => t.includes(" · p. "))`,
    );
    assert.equal(sub, "Cálculo volume 1 · p. 3");
    await choose("Nos PDFs");
    await driver.wait(async () => (await routeOf(driver))?.name === "library", 10000);
    assert.deepEqual(await routeOf(driver), { name: "library", doc, page: 3 });
  });

  it("says when nothing matches and offers a tutor session about the text", async () => {
    // The page the last search opened shows in the page viewer, which holds the keyboard as a
    // modal dialog does: the learner closes it before searching again.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => driver.executeScript(`return !document.querySelector('[aria-modal="true"]')`), 5000);
    await ask("xilofone");
    await driver.wait(
      async () => (await menu()).includes("… Nada nas sessões, nas conversas, nas ideias ou nos PDFs."),
      10000,
    );
    await choose("Tutor");
    await driver.wait(async () => (await routeOf(driver))?.name === "home", 10000);
  });
});
