// What the learner is looking at stays in view in the smallest window (1000×600): "Pular" is in
// reach on the first-run steps and the home screen opens at its top once they are skipped, the
// graph's card leaves the idea it describes in sight, the dictation bubble leaves the goal's text
// in sight, a long goal's tooltip stays a few lines over the drawer, "Foco" shows no more of the
// window's chrome than "Com mapa", the lesson map's tools stay in reach and in place as it zooms,
// the enlarged map holds the keyboard, the board's shortcuts show whole, a session's day in the
// drawer is never cut, and a crumb is cut only once the bar has no room left for it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import {
  By,
  drawerAtRest,
  focusOutside,
  invoke,
  Key,
  resizePage,
  screenshot,
  shotsAtSizes,
  SIZES,
  until,
} from "./harness.mjs";
import { ALGEBRA, PHYSICS, startSignedIn, storeConversation, storeLesson } from "./study.mjs";

const SMALL = SIZES[1];
const LONG_TITLE = "Limites laterais, limites infinitos e assíntotas de funções racionais para a prova";
const LONG_GOAL =
  "Quero entender limites laterais e infinitos, com exemplos de funções racionais e das suas " +
  "assíntotas verticais e horizontais, porque a prova de cálculo é semana que vem. ".repeat(12);

const PLAN = {
  goal: "limites",
  nodes: [
    { id: "funcao", label: "Funções", status: "known", deps: [] },
    { id: "limite", label: "Limites laterais", status: "done", deps: ["funcao"] },
    { id: "infinito", label: "Limites infinitos", status: "current", deps: ["limite"] },
    { id: "assintota", label: "Assíntotas verticais e horizontais", status: "todo", deps: ["infinito"] },
    { id: "racional", label: "Funções racionais", status: "todo", deps: ["assintota"] },
  ],
};

let app;
let driver;

before(async () => {
  app = await startSignedIn("vardel-inview-", "vista@example.org");
  driver = app.driver;
});
after(() => app?.stop());

const $ = (css) => driver.wait(until.elementLocated(By.css(css)), 15000);
const rail = async (label) => (await $(`.rail-btn[aria-label^="${label}"]`)).click();
/** The box of the first element `css` finds, in window pixels, or null. */
const rect = (css) =>
  driver.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`,
    css,
  );
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
const inWindow = async (r) => {
  const [w, h] = await driver.executeScript("return [innerWidth, innerHeight]");
  return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h;
};
/**
 * The elements `css` finds that the learner cannot reach where they are, by label: out of the
 * window, or covered at their centre by something else (cut off by a box that hides its
 * overflow counts as covered). One hidden while keeping its place is not there to reach.
 */
const unreachable = (css) =>
  driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].filter((el) => {
       if (getComputedStyle(el).visibility === "hidden") return false;
       const r = el.getBoundingClientRect();
       const inside = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
       return !inside || !el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
     }).map((el) => el.getAttribute("aria-label") ?? el.textContent.trim());`,
    css,
  );

describe("a newcomer in a 1000×600 window", () => {
  it('keeps "Pular" in reach and opens the home screen at its top after it', async () => {
    await resizePage(driver, ...SMALL);
    const skip = await $(".onboarding-skip");
    assert.deepEqual(await unreachable(".onboarding-skip"), [], '"Pular" before any scrolling');
    await screenshot(driver, "onboarding-1000x600");
    // The learner scrolled the study areas as far as they go: none of them under "Pular".
    await driver.executeScript(`const box = document.querySelector(".home-scroll"); box.scrollTop = box.scrollHeight;`);
    assert.deepEqual(await unreachable(".area-option, .onboarding-skip"), [], "the study areas scrolled to the end");
    await skip.click();
    await $("#goal-input");
    const scrolled = await driver.executeScript(`const out = [];
      for (let el = document.querySelector(".home-title"); el; el = el.parentElement)
        if (el.scrollTop !== 0) out.push(el.className + " " + el.scrollTop);
      return out;`);
    assert.deepEqual(scrolled, [], "every scrolling box of the home screen at its top");
    assert.deepEqual(await unreachable(".home-title, #goal-input"), []);
    await screenshot(driver, "home-after-skip-1000x600");
  });
});

describe("in a 1000×600 window", () => {
  before(async () => {
    await storeLesson(driver, {
      title: "Função afim",
      goal: "função afim",
      subject: "Matemática",
      ideas: ALGEBRA,
      reply: "Vamos lá.",
    });
    await storeLesson(driver, {
      title: "Leis de Newton",
      goal: "as leis de Newton",
      subject: "Física",
      ideas: PHYSICS,
      reply: "Vamos às três leis.",
    });
    const long = await storeConversation(driver, { title: LONG_TITLE, goal: LONG_GOAL, reply: "Vamos por partes." });
    await invoke(driver, "session_update", { id: long, patch: { plan: PLAN } });
    await driver.executeScript(
      `localStorage.setItem("zq.map.open", "true"); localStorage.setItem("zq.ink.open", "false");
       localStorage.setItem("zq.drawer.open", "true");`,
    );
    await driver.navigate().refresh();
    await $(".app");
  });

  it("keeps the selected idea in sight beside its card, picked on the canvas or from the card", async () => {
    await resizePage(driver, ...SMALL);
    await rail("Grafo de conhecimento");
    await $(".graph-canvas");
    await driver.wait(
      async () =>
        (await driver.executeScript(`return document.querySelector(".graph-canvas").dataset.moving`)) === "false",
      20000,
      "the layout at rest",
    );
    // A node where the card is about to stand: the right of the canvas, searched right to left.
    const spot = await driver.executeScript(`
      const c = document.querySelector(".graph-canvas");
      const r = c.getBoundingClientRect();
      for (let x = r.width - 20; x > r.width - 380; x -= 5)
        for (let y = 30; y < r.height - 30; y += 5) {
          c.dispatchEvent(new PointerEvent("pointermove", { clientX: r.left + x, clientY: r.top + y, bubbles: true }));
          if (c.style.cursor === "pointer") return [Math.round(r.left + x), Math.round(r.top + y)];
        }
      return null;`);
    assert.ok(spot, "an idea at the right of the canvas");

    /** The selected idea's place: its circle with its ring clear of the card, on the canvas, not covered. */
    const idea = async (what) => {
      await $(".node-card .node-card-memory");
      // The card grew with its detail: the frame after that has placed the idea.
      await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
      const facts = await driver.executeScript(`
        const c = document.querySelector(".graph-canvas");
        const r = c.getBoundingClientRect();
        const at = c.dataset.selectedAt?.split(",").map(Number);
        if (!at) return null;
        const [x, y] = [r.left + at[0], r.top + at[1]];
        c.dispatchEvent(new PointerEvent("pointermove", { clientX: x, clientY: y, bubbles: true }));
        return { x, y, top: document.elementFromPoint(x, y) === c, hit: c.style.cursor === "pointer" };`);
      assert.ok(facts, `${what}: the canvas tells where the selected idea is`);
      const box = { left: facts.x - 14, top: facts.y - 14, right: facts.x + 14, bottom: facts.y + 14 };
      const card = await rect(".node-card");
      assert.ok(apart(box, card), `${what}: the idea ${JSON.stringify(box)} is under the card ${JSON.stringify(card)}`);
      assert.ok(apart(box, { ...card, left: card.left - 16 }), `${what}: the idea is right against the card`);
      assert.ok(await inWindow(box), `${what}: the idea is in the window`);
      assert.deepEqual([facts.top, facts.hit], [true, true], `${what}: the idea is there, uncovered`);
    };

    await driver.actions().move({ x: spot[0], y: spot[1] }).press().release().perform();
    await idea("picked on the canvas");
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      await idea(`after a resize to ${w}×${h}`);
      await screenshot(driver, `graph-card-inview-${w}x${h}`);
    }
    await resizePage(driver, ...SMALL);
    // A link of the card focuses its idea: it sits in the middle of the room the card leaves.
    // Clicked from a script: the card's links may still move as its formulas are typeset.
    const label = await driver.executeScript(`const link = document.querySelector(".node-card .node-link");
      link.click();
      return link.textContent;`);
    await driver.wait(
      async () => (await driver.executeScript(`return document.querySelector(".node-card h3")?.textContent`)) === label,
      10000,
      "the linked idea's card",
    );
    await idea("focused from the card");
  });

  it("opens the dictation bubble where the goal's text stays in sight", async () => {
    await rail("Início");
    const goal = await $("#goal-input");
    await goal.click();
    await goal.sendKeys("Quero entender limites laterais e infinitos, com exemplos de funções racionais");
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      await (await $(".goal-actions .mic-btn")).click();
      await $(".mic-bubble-text");
      const [bubble, field] = [await rect(".mic-bubble"), await rect("#goal-input")];
      assert.ok(
        apart(bubble, field),
        `at ${w}×${h} the bubble ${JSON.stringify(bubble)} covers the goal ${JSON.stringify(field)}`,
      );
      assert.ok(await inWindow(bubble), `at ${w}×${h} the bubble is in the window`);
      await screenshot(driver, `home-dictation-bubble-${w}x${h}`);
      await (await $('.mic-bubble [aria-label="Fechar"]')).click();
      await driver.wait(async () => (await rect(".mic-bubble")) === null, 5000, "the bubble closed");
    }
  });

  it("keeps a long goal's tooltip to a few lines over the drawer", async () => {
    await resizePage(driver, ...SMALL);
    await drawerAtRest(driver);
    const item = await driver.findElement(
      By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()=${JSON.stringify(LONG_TITLE)}]]`),
    );
    await driver.actions().move({ origin: item }).perform();
    await driver.wait(
      async () =>
        driver.executeScript(`const t = document.querySelector(".vtip"); return !t.hidden && t.textContent !== ""`),
      5000,
      "the goal's tooltip",
    );
    const tip = await driver.executeScript(`const t = document.querySelector(".vtip");
      const s = getComputedStyle(t), r = t.getBoundingClientRect();
      const lines = (t.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom)) / parseFloat(s.lineHeight);
      return { text: t.textContent, lines: Math.round(lines), left: r.left, top: r.top, right: r.right, bottom: r.bottom };`);
    assert.ok(LONG_GOAL.startsWith(tip.text.slice(0, -1)) && tip.text.endsWith("…"), tip.text);
    assert.ok(tip.lines <= 6, `${tip.lines} lines`);
    const drawer = await rect(".drawer");
    assert.ok(
      tip.bottom - tip.top < (drawer.bottom - drawer.top) / 3,
      `the tooltip ${JSON.stringify(tip)} over the drawer`,
    );
    assert.ok(await inWindow(tip));
    await screenshot(driver, "tooltip-goal-1000x600");
  });

  it('shows no more in "Foco" than "Com mapa": the drawer that gave way to the map stays away', async () => {
    const drawerShown = async () => (await driver.findElements(By.css(".drawer.open"))).length === 1;
    const mode = async (label) => {
      await (await $(`.map-switch`)).findElement(By.xpath(`./button[normalize-space()="${label}"]`)).click();
      await driver.wait(
        async () => (await driver.findElements(By.css(".session-map"))).length === (label === "Foco" ? 0 : 1),
        5000,
      );
      await drawerAtRest(driver);
    };
    await (
      await driver.findElement(
        By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()=${JSON.stringify(LONG_TITLE)}]]`),
      )
    ).click();
    await $(".session-map");
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      // The switch is where it stays once the drawer has given way or come back.
      await drawerAtRest(driver);
      await mode("Com mapa");
      const withMap = await drawerShown();
      await mode("Foco");
      assert.equal(await drawerShown(), withMap, `at ${w}×${h} the drawer with the map ${withMap}, in Foco`);
      const center = await rect(".session-center");
      assert.ok(center.right - center.left >= 480);
      await screenshot(driver, `session-focus-${w}x${h}`);
    }
    // At 1000×600 the map takes the drawer's place; back with the map, the drawer still away.
    assert.equal(await drawerShown(), false);
    await mode("Com mapa");
    assert.equal(await drawerShown(), false);
    await shotsAtSizes(driver, "session-map-inview");
  });

  /** Opens the session with the long title and its plan from the drawer, in the default window. */
  const openLongSession = async () => {
    await resizePage(driver, ...SIZES[0]);
    await drawerAtRest(driver);
    await (
      await driver.findElement(
        By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()=${JSON.stringify(LONG_TITLE)}]]`),
      )
    ).click();
    await $(".session-map .plan-map rect");
  };
  /** The lesson map's tools in `scope`: where each button is, by label, and the zoom shown. */
  const mapTools = (scope) =>
    driver.executeScript(
      `const tools = document.querySelector(arguments[0] + " .plan-tools");
       const at = {};
       for (const b of tools.querySelectorAll("button")) {
         const r = b.getBoundingClientRect();
         at[b.getAttribute("aria-label")] = [r.left, r.top];
       }
       return { at, zoom: tools.querySelector(".plan-zoom").textContent };`,
      scope,
    );
  /** Clicks "Aproximar" in `scope` twice without moving the pointer: both clicks zoom in. */
  const zoomInTwiceInPlace = async (scope, what) => {
    const before = await mapTools(scope);
    const r = await rect(`${scope} [aria-label="Aproximar"]`);
    const spot = { x: Math.round((r.left + r.right) / 2), y: Math.round((r.top + r.bottom) / 2) };
    const zoomShows = (text) =>
      driver.wait(async () => (await mapTools(scope)).zoom === text, 5000, `${what}: the zoom at ${text}`);
    await driver.actions().move(spot).click().perform();
    await zoomShows("130%");
    const after = await mapTools(scope);
    assert.deepEqual(after.at, before.at, `${what}: every tool where it was once the map is zoomed`);
    await driver.actions().move(spot).click().perform();
    await zoomShows("169%");
  };

  it("keeps the lesson map's tools where they are as the map zooms", async () => {
    await openLongSession();
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      await drawerAtRest(driver);
      await zoomInTwiceInPlace(".session-map", `the panel at ${w}×${h}`);
      await (await $('.session-map [aria-label="Enquadrar"]')).click();
      await driver.wait(async () => (await mapTools(".session-map")).zoom === "100%", 5000, "the panel reset");

      await (await $('.session-map [aria-label="Ampliar mapa"]')).click();
      await $(".plan-dialog .plan-map.large rect");
      await zoomInTwiceInPlace(".plan-dialog", `the enlarged map at ${w}×${h}`);
      await (await $('.plan-dialog [aria-label="Fechar"]')).click();
      await driver.wait(async () => (await rect(".plan-dialog")) === null, 5000, "the enlarged map closed");
    }
  });

  it("holds the keyboard in the enlarged map and gives it back to the button that opened it", async () => {
    await openLongSession();
    await resizePage(driver, ...SMALL);
    await drawerAtRest(driver);
    const expand = await $('.session-map [aria-label="Ampliar mapa"]');
    await driver.executeScript("arguments[0].focus()", expand);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await $(".plan-dialog .plan-map.large rect");
    await driver.wait(
      () => driver.executeScript(`return document.activeElement?.closest(".plan-dialog") !== null`),
      5000,
      "the focus in the dialog",
    );
    assert.deepEqual(await focusOutside(driver, ".plan-dialog"), []);
    // Enter acts on what has the focus in the dialog, never on the rail behind it.
    await driver.actions().sendKeys(Key.ENTER).perform();
    assert.equal(
      await driver.executeScript(`return JSON.parse(document.querySelector(".stage").dataset.route).name`),
      "session",
    );
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await rect(".plan-dialog")) === null, 5000, "the enlarged map closed");
    assert.equal(await driver.executeScript("return document.activeElement === arguments[0]", expand), true);
  });

  it("gives the enlarged map the keys of the board behind it", async () => {
    await openLongSession();
    // A window wide enough for the map beside the open board.
    await resizePage(driver, 1600, 900);
    await drawerAtRest(driver);
    if ((await driver.findElements(By.css(".ink-board.open"))).length === 0) await (await $(".ink-handle")).click();
    await $(".ink-board.open .ink-toolbar");
    await (await $('.session-map [aria-label="Ampliar mapa"]')).click();
    await driver.wait(
      () => driver.executeScript(`return document.activeElement?.getAttribute("aria-label") === "Fechar"`),
      5000,
      "the focus on the dialog's close button",
    );
    // Space is the board's own key for panning; over it, Space presses the dialog's button.
    await driver.actions().sendKeys(" ").perform();
    await driver.wait(async () => (await rect(".plan-dialog")) === null, 5000, "the enlarged map closed by Space");
    await (await $(".ink-handle")).click();
    await driver.wait(async () => (await driver.findElements(By.css(".ink-board.open"))).length === 0, 5000);
  });

  it('shows every row of "Atalhos do quadro" and closes it on Escape', async () => {
    await openLongSession();
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      await drawerAtRest(driver);
      if ((await driver.findElements(By.css(".ink-board.open"))).length === 0) await (await $(".ink-handle")).click();
      await (await $('.ink-toolbar [aria-label="Atalhos de teclado"]')).click();
      await $(".ink-keys tr");
      // Every row in sight, and the toolbar, however many rows it takes, left uncovered.
      assert.deepEqual(await unreachable(".ink-keys tr, .ink-keys button, .ink-toolbar button"), [], `at ${w}×${h}`);
      await screenshot(driver, `board-keys-${w}x${h}`);
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await driver.wait(async () => (await rect(".ink-keys")) === null, 5000, `at ${w}×${h} the shortcuts closed`);
    }
    await (await $(".ink-handle")).click();
    await driver.wait(async () => (await driver.findElements(By.css(".ink-board.open"))).length === 0, 5000);
  });

  it("keeps the lesson map's tools in reach, clear of the legend, in the panel and enlarged", async () => {
    await openLongSession();
    for (const [w, h] of [SMALL, [1000, 700]]) {
      await resizePage(driver, w, h);
      await drawerAtRest(driver);
      assert.deepEqual(await unreachable(".session-map button"), [], `at ${w}×${h}`);
      // Zoomed, the map offers its reset too.
      await (await $('.session-map [aria-label="Aproximar"]')).click();
      await $('.session-map [aria-label="Enquadrar"]');
      assert.deepEqual(await unreachable(".session-map button"), [], `at ${w}×${h}, zoomed`);
      await screenshot(driver, `session-map-tools-${w}x${h}`);
      await (await $('.session-map [aria-label="Enquadrar"]')).click();

      await (await $('.session-map [aria-label="Ampliar mapa"]')).click();
      await $(".plan-dialog .plan-map.large rect");
      assert.deepEqual(await unreachable(".plan-dialog button"), [], `at ${w}×${h}, enlarged`);
      await screenshot(driver, `session-map-tools-enlarged-${w}x${h}`);
      await (await $('.plan-dialog [aria-label="Fechar"]')).click();
      await driver.wait(async () => (await rect(".plan-dialog")) === null, 5000, "the enlarged map closed");
    }
  });

  it("cuts a crumb only once the quick search has given way as far as it goes", async () => {
    /** The current crumb, whether its text is cut, and the room the quick search takes. */
    const bar = () =>
      driver.executeScript(`const crumb = document.querySelector(".topbar .crumb.current");
        const search = document.querySelector(".topbar .quick-search-wrap");
        return { text: crumb.textContent, cut: crumb.scrollWidth > crumb.clientWidth,
                 search: search.getBoundingClientRect().width, least: parseFloat(getComputedStyle(search).minWidth) };`);
    await resizePage(driver, ...SMALL);
    await drawerAtRest(driver);
    // The session's long title: cut, if at all, only once the search is down to its least.
    const session = await bar();
    assert.equal(session.text, LONG_TITLE);
    assert.ok(!session.cut || session.search <= session.least + 0.5, JSON.stringify(session));

    await rail("Grafo de conhecimento");
    await driver.wait(async () => (await bar()).text === "Grafo de conhecimento", 10000, "the graph's crumb");
    await drawerAtRest(driver);
    assert.equal((await bar()).cut, false, "the graph's crumb whole");
    await shotsAtSizes(driver, "graph-crumbs", async (where) =>
      assert.equal((await bar()).cut, false, `the graph's crumb whole on ${where}`),
    );
  });

  it("shows the day of a session older than yesterday whole in the drawer", async () => {
    // A session last studied on a day whose name is as long as they come.
    const day = new Date(2025, 11, 18, 12).getTime();
    const db = join(app.home.home, ".local/share/app.vardel.desktop/vardel.db");
    const run = spawnSync(
      "sqlite3",
      ["-cmd", ".timeout 5000", db, `UPDATE sessions SET updated_at = ${day} WHERE title = 'Leis de Newton'`],
      { encoding: "utf8" },
    );
    assert.equal(run.status, 0, run.stderr);
    await driver.navigate().refresh();
    await $(".app");
    await rail("Início");
    const meta = () =>
      driver.executeScript(`const item = [...document.querySelectorAll(".drawer-item")]
          .find((li) => li.querySelector(".drawer-item-text")?.textContent === "Leis de Newton");
        const meta = item?.querySelector(".drawer-item-meta");
        if (!meta) return null;
        const right = meta.getBoundingClientRect().right - parseFloat(getComputedStyle(meta).paddingRight);
        const cut = [meta, ...meta.querySelectorAll("*")].some(
          (el) => el.scrollWidth > el.clientWidth || el.getBoundingClientRect().right > right + 0.5,
        );
        return { text: meta.textContent, cut };`);
    const seen = [];
    await shotsAtSizes(driver, "drawer-dates", async (where) => {
      if ((await driver.findElements(By.css(".drawer.open"))).length === 0) return;
      const shown = await driver.wait(meta, 5000, `the session in the drawer on ${where}`);
      assert.match(shown.text, /\s·\s18 de dez\.$/, where);
      assert.equal(shown.cut, false, `${JSON.stringify(shown.text)} cut on ${where}`);
      seen.push(where);
    });
    assert.ok(seen.includes("drawer-dates at 1320×860"), `the drawer shown on ${seen.join(", ") || "no size"}`);
  });
});
