// The knowledge graph in the real window: ideas stored through the commands, laid out on the
// canvas, one selected with the pointer, its card with links, the way back to the reply
// that taught it, and "Revisar agora" opening the review of that idea; in the smallest window
// the selected idea and its neighbours stay in sight beside the card, and Escape closes it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, drawerAtRest, Key, resizePage, screenshot, SIZES, until } from "./harness.mjs";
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
  /**
   * The selected idea and its neighbours, circles and labels, show whole on the canvas: not
   * under the drawer beside it, the card or the legend. The canvas tells where it drew each
   * (data-neighbourhood); the ideas it names are those of the card's heading and links.
   */
  async function inSight(what) {
    await driver.wait(until.elementLocated(By.css(".node-card .node-card-memory")), 10000);
    // The card grew with its detail: the frame after that has placed the ideas.
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
    const facts = await driver.executeScript(`
      const c = document.querySelector(".graph-canvas");
      const box = (el) => { const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
      const at = box(c);
      const card = document.querySelector(".node-card");
      const shown = JSON.parse(c.dataset.neighbourhood ?? "[]").map(([label, l, t, r, b]) =>
        ({ label, left: at.left + l, top: at.top + t, right: at.left + r, bottom: at.top + b }));
      // Inside each corner and at the middle, the canvas is what the pointer finds.
      const open = (b) => [[b.left + 1, b.top + 1], [b.right - 1, b.top + 1], [b.left + 1, b.bottom - 1],
        [b.right - 1, b.bottom - 1], [(b.left + b.right) / 2, (b.top + b.bottom) / 2]]
        .every(([x, y]) => document.elementFromPoint(x, y) === c);
      return {
        canvas: at,
        card: box(card),
        legend: box(document.querySelector(".graph-legend")),
        drawer: box(document.querySelector(".drawer")),
        names: [card.querySelector("h3").textContent,
          ...[...card.querySelectorAll(".node-link")].map((b) => b.textContent)],
        shown: shown.map((b) => ({ ...b, open: open(b) })),
      };`);
    const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    assert.deepEqual(
      facts.shown.map((b) => b.label).sort(),
      [...new Set(facts.names)].sort(),
      `${what}: the canvas names the selected idea and its neighbours`,
    );
    const { canvas, card, legend, drawer } = facts;
    const inSight = (b) =>
      b.left >= canvas.left &&
      b.top >= canvas.top &&
      b.right <= canvas.right &&
      b.bottom <= canvas.bottom &&
      apart(b, drawer) &&
      apart(b, card) &&
      apart(b, legend) &&
      b.open;
    const where = (b) => `${b.label} at ${JSON.stringify([b.left, b.top, b.right, b.bottom].map(Math.round))}`;
    const [selected, ...neighbours] = facts.shown;
    assert.ok(inSight(selected), `${what}: the selected idea, ${where(selected)}, is out of sight`);
    // The neighbours all show when, as drawn, they fit in the room beside the card and above the
    // legend (a wider neighbourhood keeps as many as fit).
    const all = facts.shown;
    const [w, h] = [
      Math.max(...all.map((b) => b.right)) - Math.min(...all.map((b) => b.left)),
      Math.max(...all.map((b) => b.bottom)) - Math.min(...all.map((b) => b.top)),
    ];
    const room = [canvas.right - canvas.left - (card.right - card.left) - 14 - 16 - 16, legend.top - canvas.top - 16];
    if (w <= room[0] && h <= room[1])
      for (const b of neighbours)
        assert.ok(inSight(b), `${what}: ${where(b)} is out of sight: ${JSON.stringify({ card, drawer, legend })}`);
    else console.log(`${what}: ${neighbours.filter(inSight).length} of ${neighbours.length} neighbours show`);
  }

  /** The idea nearest the canvas's `side` ("left" or "right"), found as findNode does. */
  const edgeNode = (side) =>
    driver.executeScript(
      `const c = document.querySelector(".graph-canvas");
      const r = c.getBoundingClientRect();
      for (let i = 10; i < r.width - 10; i += 4) {
        const x = arguments[0] === "left" ? i : r.width - i;
        for (let y = 20; y < r.height - 20; y += 4) {
          c.dispatchEvent(new PointerEvent("pointermove", { clientX: r.left + x, clientY: r.top + y, bubbles: true }));
          if (c.style.cursor === "pointer") return [Math.round(r.left + x), Math.round(r.top + y)];
        }
      }
      return null;`,
      side,
    );

  it("keeps the selected idea and its neighbours in sight beside the card in a 1000×600 window", async () => {
    await driver.findElement(By.css('.rail [aria-label="Grafo de conhecimento"]')).click();
    await driver.wait(until.elementLocated(By.css(".graph-canvas")), 10000);
    await resizePage(driver, ...SIZES[1]);
    await drawerAtRest(driver);
    const drawer = await driver.executeScript(`return document.querySelector(".drawer").getBoundingClientRect().width`);
    assert.equal(drawer, 284, "the drawer open beside the graph");
    await settled();
    // The ideas at either side: at the left their labels run towards the drawer, at the right
    // the card stands over them.
    for (const side of ["left", "right"]) {
      if ((await cardTitle()) !== null) {
        await driver.executeScript(`document.querySelector('.node-card [aria-label="Fechar"]').click()`);
        await driver.wait(async () => (await cardTitle()) === null, 10000);
      }
      const spot = await edgeNode(side);
      assert.ok(spot, `an idea at the ${side} of the canvas`);
      await driver.actions().move({ x: spot[0], y: spot[1] }).press().release().perform();
      await inSight(`picked at the ${side}`);
      await screenshot(driver, `graph-picked-${side}-1000x600`);
    }
    // Focused from the card's links, the idea with the most neighbours when it is there.
    for (let hop = 0; hop < 3; hop++) {
      const label = await driver.executeScript(`const links = [...document.querySelectorAll(".node-card .node-link")];
        const link = links.find((l) => l.textContent === "Coeficiente angular") ?? links[0];
        link.click();
        return link.textContent;`);
      await driver.wait(async () => (await cardTitle()) === label, 10000, "the linked idea's card");
      await inSight(`focused on ${label} from the card`);
    }
    await screenshot(driver, "graph-focused-1000x600");
    await resizePage(driver, ...SIZES[0]);
    await inSight(`after a resize to ${SIZES[0].join("×")}`);
    await screenshot(driver, `graph-focused-${SIZES[0].join("x")}`);
  });

  it("closes the idea card with Escape, as the app's other cards and menus close", async () => {
    const escape = () => driver.actions().sendKeys(Key.ESCAPE).perform();
    await resizePage(driver, ...SIZES[1]);
    await settled();
    // With the keyboard in the card, Escape closes it and leaves the keyboard on the canvas.
    await clickNode();
    await driver.executeScript(`document.querySelector(".node-card button").focus()`);
    await escape();
    await driver.wait(async () => (await cardTitle()) === null, 5000, "the card closed by Escape");
    assert.ok(
      await driver.executeScript(`return document.activeElement?.classList.contains("graph-canvas")`),
      "the keyboard back on the canvas",
    );
    // Escape in the quick search leaves the field first; the next one closes the card.
    await clickNode();
    await driver.findElement(By.css("#quick-search")).click();
    await escape();
    await driver.wait(
      async () => (await driver.executeScript(`return document.activeElement?.id`)) !== "quick-search",
      5000,
      "the quick search left",
    );
    assert.notEqual(await cardTitle(), null, "the card stays while Escape leaves the quick search");
    await escape();
    await driver.wait(async () => (await cardTitle()) === null, 5000, "the card closed by the next Escape");
    await resizePage(driver, ...SIZES[0]);
  });
});
