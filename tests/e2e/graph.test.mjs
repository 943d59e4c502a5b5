// The knowledge graph in the real window: ideas stored through the commands, laid out on the
// canvas, one selected with the pointer, its card with links, the way back to the reply
// that taught it, and "Revisar agora" opening the review of that idea.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, resizePage, screenshot, SIZES, until } from "./harness.mjs";
import { ALGEBRA, PHYSICS, reload, routeOf, startSignedIn, storeLesson } from "./study.mjs";

describe("the knowledge graph", () => {
  let app;
  let driver;
  let algebra;
  let physics;

  before(async () => {
    app = await startSignedIn("vardel-graph-", "grafo@example.org");
    driver = app.driver;
    algebra = await storeLesson(driver, {
      title: "Função afim",
      goal: "função afim",
      subject: "Matemática",
      ideas: ALGEBRA,
      reply: "Uma **função afim** tem a forma $f(x) = ax + b$.",
    });
    physics = await storeLesson(driver, {
      title: "Leis de Newton",
      goal: "as leis de Newton",
      subject: "Física",
      ideas: PHYSICS,
      reply: "Vamos às três leis.",
    });
    await reload(driver, By);
  });

  after(() => app?.stop());

  /** Waits until the layout has come to rest. */
  const settled = () =>
    driver.wait(
      async () =>
        (await driver.executeScript(`return document.querySelector(".graph-canvas")?.dataset.moving`)) === "false",
      20000,
    );

  /**
   * Where on the canvas the pointer finds a node: in-page pointer moves over a grid until the
   * cursor turns into a hand; answers the point in the window, or null.
   */
  const findNode = () =>
    driver.executeScript(`
      const c = document.querySelector(".graph-canvas");
      const r = c.getBoundingClientRect();
      for (let y = 20; y < r.height - 20; y += 6)
        for (let x = 20; x < r.width - 20; x += 6) {
          c.dispatchEvent(new PointerEvent("pointermove", { clientX: r.left + x, clientY: r.top + y, bubbles: true }));
          if (c.style.cursor === "pointer") return [Math.round(r.left + x), Math.round(r.top + y)];
        }
      return null;`);

  // Read through the page: the card is made anew for each idea, so a held element may be gone.
  const cardTitle = () => driver.executeScript(`return document.querySelector(".node-card h3")?.textContent ?? null`);

  /** Clicks the card's button that reads `text`, found afresh for each try. */
  const press = (text) =>
    driver.wait(async () => {
      try {
        await driver
          .findElement(By.xpath(`//*[contains(@class, "node-card")]//button[normalize-space()="${text}"]`))
          .click();
        return true;
      } catch {
        return false;
      }
    }, 10000);

  /** Clicks a node on the canvas; answers the label its card shows. */
  async function clickNode() {
    const spot = await findNode();
    assert.ok(spot, "a node under the pointer somewhere on the canvas");
    await driver.actions().move({ x: spot[0], y: spot[1] }).press().release().perform();
    await driver
      .wait(async () => (await cardTitle()) !== null, 10000)
      .catch(async (err) => {
        await screenshot(driver, "failed-graph-click");
        throw new Error(`no card after a click at ${spot} (${err.message})`);
      });
    return cardTitle();
  }

  it("lays the ideas out with their counts, legend and subjects", async () => {
    await driver.findElement(By.css('.rail [aria-label="Grafo de conhecimento"]')).click();
    await driver.wait(until.elementLocated(By.css(".graph-canvas")), 10000);
    const counts = await driver.wait(until.elementLocated(By.css(".graph-counts")), 10000);
    const edges = [...ALGEBRA, ...PHYSICS].reduce((n, idea) => n + idea[3].length, 0);
    await driver.wait(async () => (await counts.getText()) === `18 ideias · ${edges} ligações`, 10000);
    const facts = await driver.executeScript(`return {
      legend: [...document.querySelectorAll(".graph-legend li")].map((l) => l.textContent),
      subjects: [...document.querySelectorAll(".graph-subject option")].map((o) => o.textContent),
      placeholder: document.querySelector(".graph-highlight").placeholder,
      crumb: document.querySelector(".topbar .crumb.current").textContent,
    }`);
    assert.deepEqual(facts, {
      legend: ["Firme", "Enfraquecendo", "Precisa revisar"],
      subjects: ["Todas as matérias", "Física", "Matemática"],
      placeholder: "Destacar no grafo",
      crumb: "Grafo de conhecimento",
    });
    await settled();
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      await screenshot(driver, `graph-${w}x${h}`);
    }
    await resizePage(driver, ...SIZES[0]);
    // A subject leaves the other subject's ideas faint; the highlight too.
    const choose = (value) =>
      driver.executeScript(
        `const s = document.querySelector(".graph-subject");
        s.value = arguments[0]; s.dispatchEvent(new Event("change", { bubbles: true }));`,
        value,
      );
    await choose("Física");
    await driver.findElement(By.css(".graph-highlight")).sendKeys("lei");
    await screenshot(driver, "graph-filtered");
    await choose("");
    await driver.findElement(By.css(".graph-highlight")).clear();
    await driver.executeScript(`const h = document.querySelector(".graph-highlight");
      h.value = ""; h.dispatchEvent(new InputEvent("input", { bubbles: true }));`);
  });

  it("selects an idea with the pointer and shows its card, links and origin", async () => {
    await settled();
    const label = await clickNode();
    const idea = [...ALGEBRA, ...PHYSICS].find(([, l]) => l === label);
    assert.ok(idea, `the card names a stored idea (${label})`);
    const memory = () => driver.executeScript(`return document.querySelector(".node-card-memory")?.textContent ?? ""`);
    await driver.wait(async () => (await memory()) !== "", 10000);
    assert.match(await memory(), /^(Firme|Enfraquecendo|Precisa revisar) · \d+% de chance de lembrar · /);
    const card = await driver.executeScript(`const c = document.querySelector(".node-card"); return {
      links: [...c.querySelectorAll(".node-card-links")].map((s) => [s.querySelector("h4").textContent,
        [...s.querySelectorAll(".node-link")].map((b) => b.textContent)]),
      buttons: [...c.querySelectorAll(".node-card-actions button")].map((b) => b.textContent.trim()),
      learned: c.querySelector(".node-card-sessions")?.textContent,
    }`);
    const all = [...ALGEBRA, ...PHYSICS];
    const labelOf = (id) => all.find(([i]) => i === id)[1];
    const from = idea[3].map(labelOf);
    const to = all.filter(([, , , premises]) => premises.includes(idea[0])).map(([, l]) => l);
    const expected = [];
    if (from.length) expected.push(["Vem de", from]);
    if (to.length) expected.push(["Leva a", to]);
    assert.deepEqual(card.links, expected);
    assert.deepEqual(card.buttons, ["Revisar agora", "Ver a explicação"]);
    const session = ALGEBRA.includes(idea) ? "Função afim" : "Leis de Newton";
    assert.equal(card.learned, `Aprendida em ${session}`);
    await screenshot(driver, "graph-card");
    await resizePage(driver, 1000, 600);
    await screenshot(driver, "graph-card-1000x600");
    await resizePage(driver, 1320, 860);

    // A link focuses its idea; the close button clears the selection.
    const first = from[0] ?? to[0];
    await press(first);
    await driver.wait(async () => (await cardTitle()) === first, 10000);
    await driver.executeScript(`document.querySelector('.node-card [aria-label="Fechar"]').click()`);
    await driver.wait(async () => (await cardTitle()) === null, 10000);
  });

  it("goes back to the reply that taught an idea", async () => {
    const label = await clickNode();
    const lesson = ALGEBRA.some(([, l]) => l === label) ? algebra : physics;
    await press("Ver a explicação");
    await driver.wait(async () => (await routeOf(driver))?.name === "session", 10000);
    assert.deepEqual(await routeOf(driver), { name: "session", id: lesson.session, focus: lesson.reply });
    // The session's own top bar shows once the screen's code has loaded (the stage is empty until then).
    await (
      await driver.wait(until.elementLocated(By.css('.session-screen .topbar [aria-label="Voltar"]')), 10000)
    ).click();
    await driver.wait(until.elementLocated(By.css(".graph-canvas")), 10000);
  });

  it("opens the review of the selected idea with Revisar agora", async () => {
    await settled();
    const label = await clickNode();
    const id = [...ALGEBRA, ...PHYSICS].find(([, l]) => l === label)[0];
    await press("Revisar agora");
    await driver.wait(async () => (await routeOf(driver))?.name === "review", 10000);
    assert.deepEqual(await routeOf(driver), { name: "review", node: id });
  });
});
