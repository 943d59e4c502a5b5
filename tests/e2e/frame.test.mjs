// The interface frame in the real window against the stand-in server: a newcomer's first
// run through the account gate, a restart that goes straight in, the screens with their top
// bar and the window's own frame, history, trash with undo, and sign-out back to the gate.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  By,
  inPage,
  Key,
  launch,
  makeHome,
  readScreen,
  screenshot,
  SHOTS,
  shotsAtSizes,
  startDriver,
  startServer,
  until,
} from "./harness.mjs";

const EMAIL = "nova@example.org";
const PASSWORD = "segredo-123";

const home = makeHome("vardel-frame-");
let server;
let driverUrl;
let stopDriver;

before(async () => {
  server = await startServer(join(home.home, "server"));
  const d = await startDriver(home, { VARDEL_SERVER: server.url });
  driverUrl = d.url;
  stopDriver = d.stop;
});
after(async () => {
  await stopDriver?.();
  await server?.stop();
  rmSync(home.home, { recursive: true, force: true });
});

const $ = (driver, css) => driver.wait(until.elementLocated(By.css(css)), 15000);
// Text as the page holds it (WebDriver's own text of an element cut by overflow is empty).
const text = async (driver, css) => {
  await $(driver, css);
  return driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ""`, css);
};
const texts = (driver, css) =>
  driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`, css);
const checked = async (driver, label) =>
  (await driver
    .findElement(By.xpath(`//*[@role="radio"][normalize-space()="${label}"]`))
    .getAttribute("aria-checked")) === "true";
/** Clicks the element `css` finds, finding it again when the page redrew it in between. */
async function click(driver, css) {
  for (let tries = 0; ; tries++) {
    try {
      return await (await $(driver, css)).click();
    } catch (err) {
      if (err.name !== "StaleElementReferenceError" || tries === 5) throw err;
    }
  }
}
const button = (driver, label) =>
  driver.wait(until.elementLocated(By.xpath(`//button[normalize-space()="${label}"]`)), 15000);
const crumb = (driver) =>
  driver.executeScript(`return document.querySelector(".topbar .crumb.current")?.textContent ?? ""`);
/** Waits until the current crumb reads `title`: the screen it names is showing. */
const onScreen = (driver, title) =>
  driver
    .wait(async () => (await crumb(driver)) === title, 10000)
    .catch(async (err) => {
      await screenshot(driver, `failed-${title}`);
      throw new Error(`not on "${title}" but on "${await crumb(driver)}" (${err.message})`);
    });

/** Waits for what the root settles on after the splash: "gate" or "app". */
async function settled(driver) {
  await driver.wait(async () => (await driver.findElements(By.css(".gate, .app"))).length > 0, 15000);
  return (await driver.findElements(By.css(".gate"))).length ? "gate" : "app";
}

/** Waits until the root shows `which` ("gate" or "app") and nothing else. */
async function arrive(driver, which) {
  const other = which === "gate" ? ".app" : ".gate";
  await driver
    .wait(
      async () =>
        (await driver.findElements(By.css(`.${which}`))).length === 1 &&
        (await driver.findElements(By.css(other))).length === 0,
      15000,
    )
    .catch(async (err) => {
      // The form's own error says why, when it has one.
      const said = await driver.executeScript(`return document.querySelector(".gate .error-text")?.textContent ?? ""`);
      throw new Error(`the ${which} did not show${said ? `: ${said}` : ""} (${err.message})`);
    });
}

/** Saves the page at both sizes, checked for overflow, then returns to the first. */
const shots = (driver, name) => shotsAtSizes(driver, name, (where) => overflowCheck(driver, where));

// Nothing of the frame may stick out of the window or be cut by it.
async function overflowCheck(driver, where) {
  const out = await driver.executeScript(`
    const bad = [];
    for (const el of document.querySelectorAll(".topbar > *, .rail > *, .drawer.open .drawer-inner > *, .gate-card > *")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5 || r.left < -0.5)
        bad.push(el.className + " " + JSON.stringify([r.left, r.top, r.right, r.bottom]));
    }
    const bar = document.querySelector(".topbar");
    if (bar && bar.scrollWidth > bar.clientWidth + 1) bad.push("top bar overflows");
    return bad;`);
  assert.deepEqual(out, [], where);
}

/** The settings on their account tab, once the account has been read again. */
async function openAccountTab(driver) {
  await (await $(driver, '.rail-btn[aria-label="Configurações"]')).click();
  await (await $(driver, "#settings-tab-account")).click();
  await $(driver, ".account-tab");
}

async function ctrl(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

describe("a newcomer's first run", () => {
  it("goes from the splash through sign-up with the e-mail code into the application", async () => {
    const driver = await launch(driverUrl);
    try {
      assert.equal(await settled(driver), "gate");
      assert.ok(await checked(driver, "Criar conta"), "a first start opens on sign-up");

      // The window's own frame: no light system title bar above the dark page. The screen
      // is read until the window has been drawn.
      if (readScreen()) {
        const [w, h] = await driver.executeScript("return [outerWidth, outerHeight]");
        const lightAtTop = () => {
          const screen = readScreen();
          let light = 0;
          for (let y = 0; y < Math.min(h, 80); y++)
            for (let x = 0; x < w; x += 7) if (Math.max(...screen.pixel(x, y)) > 0x60) light++;
          return light;
        };
        await driver.wait(async () => lightAtTop() === 0, 5000).catch(() => {});
        mkdirSync(SHOTS, { recursive: true });
        writeFileSync(join(SHOTS, "window-frame.png"), readScreen().png());
        assert.equal(lightAtTop(), 0, "the top of the window is the page's own dark bar");
      }
      await shots(driver, "gate-signup");

      const submit = await $(driver, ".gate-submit");
      await (await $(driver, "#gate-email")).sendKeys(EMAIL);
      await (await $(driver, "#gate-password")).sendKeys("1234567");
      await (await $(driver, ".terms input")).click();
      assert.equal(await submit.isEnabled(), false, "7 characters are too few");
      await (await $(driver, "#gate-password")).sendKeys("8");
      assert.equal(await submit.isEnabled(), true);
      await (await $(driver, "#gate-password")).clear();
      await (await $(driver, "#gate-password")).sendKeys(PASSWORD);
      await submit.click();

      // The development server's code fills the confirmation form in.
      const code = await $(driver, "#gate-code");
      await driver.wait(async () => (await code.getAttribute("value")).length === 6, 10000);
      const sent = await server.get(`/_test/code?email=${encodeURIComponent(EMAIL)}`);
      assert.equal(await code.getAttribute("value"), sent.code);
      assert.match(await text(driver, ".gate-links"), /Reenviar código em \d+ s/);
      await shots(driver, "gate-confirm");
      await (await button(driver, "Confirmar")).click();
      await arrive(driver, "app");
      assert.equal(await driver.executeScript(`return localStorage.getItem("account.known")`), "1");
      // The rail, the drawer and the top bar with its window buttons are there.
      for (const css of [".rail", ".drawer.open", ".topbar", '.win-btn[aria-label="Fechar"]'])
        assert.equal((await driver.findElements(By.css(css))).length, 1, css);
      assert.equal(await text(driver, ".drawer-empty"), "Suas sessões aparecem aqui. Comece escrevendo um objetivo.");

      // Some study material for the next start.
      const r = await inPage(
        driver,
        `const v = window.__VARDEL__;
         const make = async (title, goal, mode) => v.invoke("session_create", { title, goal, mode, docId: null });
         const a = await make("Derivadas", "entender a regra da cadeia", "teach");
         await v.invoke("message_add", { sessionId: a.id, role: "user", body: { text: "Quero entender a regra da cadeia" } });
         await v.invoke("message_add", { sessionId: a.id, role: "assistant",
           body: { text: "Vamos por partes. **A regra da cadeia** deriva uma função composta: $(f\\\\circ g)'(x) = f'(g(x))\\\\,g'(x)$." } });
         const b = await make("Pretérito perfeito", "conjugar verbos irregulares", "practice");
         await v.invoke("session_set_subject", { id: b.id, subject: "Português" });
         await make("Mitose e meiose", "diferenças entre as fases", "teach");
         return (await v.invoke("sessions_list")).length;`,
      );
      assert.deepEqual(r, { value: 3 });
    } finally {
      await driver.quit();
    }
  });

  describe("after a restart", () => {
    let driver;
    before(async () => {
      driver = await launch(driverUrl);
    });
    after(async () => {
      await driver?.quit().catch(() => {});
    });

    it("goes straight into the application while the stored sign-in holds", async () => {
      assert.equal(await settled(driver), "app");
      await driver.wait(async () => (await driver.findElements(By.css(".drawer-item"))).length === 3, 10000);
      assert.equal(await text(driver, ".drawer-foot"), "3 sessões");
      assert.deepEqual(await texts(driver, ".drawer-group-block h3"), ["Hoje"]);
    });

    it("shows every screen with its top bar, at the default and the smallest size", async () => {
      await shots(driver, "home");
      const routes = [
        ["library", "Biblioteca de PDFs", "Biblioteca"],
        ["review", "Revisar", "Revisão"],
        ["graph", "Grafo de conhecimento", "Grafo de conhecimento"],
        ["settings", "Configurações", "Configurações"],
      ];
      for (const [name, label, title] of routes) {
        await (await $(driver, `.rail-btn[aria-label="${label}"]`)).click();
        await onScreen(driver, title);
        if (name === "settings") await openAccountTab(driver);
        await shots(driver, name);
      }
      await driver
        .findElement(By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="Derivadas"]]`))
        .click();
      await onScreen(driver, "Derivadas");
      await $(driver, ".msg-list");
      await shots(driver, "session");
      // At 1000×600 the drawer gave way to the conversation; back at the larger size it slides
      // open again: the switch is clicked where it ends up.
      await drawerOpened(driver);
      // Grouped by subject, the session without one comes last.
      await (await $(driver, '.drawer-group [aria-checked="false"]')).click();
      assert.deepEqual(await texts(driver, ".drawer-group-block h3"), ["Português", "Sem matéria"]);
      await shots(driver, "drawer-by-subject");
      await (await $(driver, '.drawer-group [aria-checked="false"]')).click();
      // Ctrl+B hides the drawer, and shows it again.
      await ctrl(driver, "b");
      await driver.wait(until.elementLocated(By.css(".drawer:not(.open)")), 5000);
      await shots(driver, "drawer-closed");
      await ctrl(driver, "b");
      await drawerOpened(driver);
    });

    it("walks the route history back and forward", async () => {
      for (const label of ["Biblioteca de PDFs", "Grafo de conhecimento", "Revisar"])
        await click(driver, `.rail-btn[aria-label="${label}"]`);
      await onScreen(driver, "Revisão");
      await click(driver, '.topbar button[title="Voltar"]');
      await onScreen(driver, "Grafo de conhecimento");
      await click(driver, '.topbar button[title="Voltar"]');
      await onScreen(driver, "Biblioteca");
      await click(driver, '.topbar button[title="Avançar"]');
      await onScreen(driver, "Grafo de conhecimento");
      // A new route drops the entries ahead.
      await click(driver, '.rail-btn[aria-label="Configurações"]');
      await onScreen(driver, "Configurações");
      assert.equal(await (await $(driver, '.topbar button[title="Avançar"]')).isEnabled(), false);
      // The home crumb goes home.
      await click(driver, ".topbar .link-crumb");
      await onScreen(driver, "Início");
    });

    // The trash button shows on hover; the click goes to it directly.
    const trash = (title) =>
      driver.executeScript(
        `const item = [...document.querySelectorAll(".drawer-item")]
           .find((li) => li.querySelector(".drawer-item-text").textContent === arguments[0]);
         item.querySelector('button[title="Apagar sessão"]').click();`,
        title,
      );
    const listed = () => texts(driver, ".drawer-item-text");
    const stored = async () =>
      (await inPage(driver, `return (await window.__VARDEL__.invoke("sessions_list")).map((s) => s.title);`)).value;

    it("trashes a session and brings it back with Ctrl+Z, but not from inside a text field", async () => {
      // Trashing the open session goes home; undo reopens it.
      await driver
        .findElement(By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="Mitose e meiose"]]`))
        .click();
      await onScreen(driver, "Mitose e meiose");
      await trash("Mitose e meiose");
      await $(driver, ".undo-toast");
      await onScreen(driver, "Início");
      await driver.wait(async () => !(await listed()).includes("Mitose e meiose"), 5000);
      assert.equal(await text(driver, ".undo-toast .toast-sub"), "Mitose e meiose");
      await screenshot(driver, "undo-toast");

      // Ctrl+Z in the filter field is the field's own undo.
      const filter = await $(driver, ".drawer-filter-input");
      await filter.click();
      await filter.sendKeys("pret");
      await ctrl(driver, "z");
      await driver.wait(async () => (await filter.getAttribute("value")) === "", 5000, "the typing was not undone");
      assert.equal((await driver.findElements(By.css(".undo-toast"))).length, 1);
      assert.ok(!(await stored()).includes("Mitose e meiose"));

      await driver.executeScript("document.activeElement.blur()");
      await ctrl(driver, "z");
      await driver.wait(async () => (await driver.findElements(By.css(".undo-toast"))).length === 0, 5000);
      await onScreen(driver, "Mitose e meiose");
      await driver.wait(async () => (await listed()).includes("Mitose e meiose"), 5000);
      assert.ok((await stored()).includes("Mitose e meiose"));
    });

    it("trashing a second session deletes the first at once; undo restores the second only", async () => {
      await trash("Derivadas");
      await driver.wait(async () => !(await listed()).includes("Derivadas"), 5000);
      await trash("Pretérito perfeito");
      await driver.wait(async () => (await text(driver, ".undo-toast .toast-sub")) === "Pretérito perfeito", 5000);
      await (await button(driver, "Desfazer")).click();
      await driver.wait(async () => (await listed()).includes("Pretérito perfeito"), 5000);
      assert.deepEqual((await stored()).sort(), ["Mitose e meiose", "Pretérito perfeito"]);
    });

    it("reaches every control of the frame with the keyboard, with a visible outline", async () => {
      await driver.executeScript("document.activeElement?.blur()");
      const seen = new Set();
      for (let i = 0; i < 40; i++) {
        await driver.actions().sendKeys(Key.TAB).perform();
        const [name, outline] = await driver.executeScript(`const el = document.activeElement;
          const named = el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.textContent.trim();
          const framed = el.closest(".drawer-filter, .quick-search") ?? el;
          return [named, getComputedStyle(framed).outlineWidth];`);
        assert.equal(outline, "2px", `the focus on ${name} shows`);
        seen.add(name);
      }
      for (const name of [
        "Vardel, novo objetivo",
        "Recolher sessões (Ctrl+B)",
        "Configurações",
        "Novo objetivoCtrl N",
        "Filtrar sessões",
        "Por matéria",
        "Apagar Pretérito perfeito",
        "Voltar",
        "Buscar ou fazer algo",
        "Fechar",
      ])
        assert.ok(seen.has(name), `${name} is reachable: ${[...seen].join(" | ")}`);
    });

    it("saves the profile name from the account tab", async () => {
      await openAccountTab(driver);
      const name = await $(driver, "#account-name");
      await name.sendKeys("Ana");
      await (await button(driver, "Salvar")).click();
      await driver.wait(async () => (await text(driver, ".account-tab .row .hint")).startsWith("Salvo."), 5000);
      assert.equal((await server.get("/_test/requests")).filter((r) => r.target === "/auth/profile").length, 1);
    });

    it("signing out brings the gate back, on the sign-in form", async () => {
      await openAccountTab(driver);
      await (await button(driver, "Sair da conta")).click();
      await arrive(driver, "gate");
      assert.ok(await checked(driver, "Entrar"));
      await shots(driver, "gate-login");
    });
  });

  it("a later start opens on sign-in, and signing in goes into the application", async () => {
    const driver = await launch(driverUrl);
    try {
      assert.equal(await settled(driver), "gate");
      assert.ok(await checked(driver, "Entrar"));
      await (await $(driver, "#gate-email")).sendKeys(EMAIL);
      await (await $(driver, "#gate-password")).sendKeys("errada-123");
      const submit = await $(driver, ".gate-submit");
      await driver.wait(until.elementIsEnabled(submit), 5000);
      await submit.click();
      // The native side's text, in the form; the fields stay for another try.
      const error = await $(driver, ".gate .error-text");
      assert.notEqual(await error.getText(), "");
      assert.equal(await (await $(driver, "#gate-email")).getAttribute("value"), EMAIL);
      await screenshot(driver, "gate-login-error");
      await (await $(driver, "#gate-password")).clear();
      await (await $(driver, "#gate-password")).sendKeys(PASSWORD, Key.ENTER);
      await arrive(driver, "app");
    } finally {
      await driver.quit();
    }
  });
});

/** The drawer opens with a width transition: later clicks aim at where the bar ends up. */
async function drawerOpened(driver) {
  await $(driver, ".drawer.open");
  await driver.wait(
    () => driver.executeScript(`return document.querySelector(".drawer").getBoundingClientRect().width === 284`),
    5000,
  );
}
