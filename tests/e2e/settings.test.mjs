// The settings screen in the real window: a burst of tutor-preference changes saved once, a
// reading preference applied to the page at once, the voice models listed and one downloaded
// with its progress from the stand-in repository, an API key that goes only to the native
// side, and every tab at both window sizes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  By,
  inPage,
  makeHome,
  resizePage,
  screenshot,
  SIZES,
  startApp,
  signUp,
  startVoiceModels,
  until,
} from "./harness.mjs";

const TABS = ["Conta", "Tutor", "Leitura", "Caneta", "Voz", "Modelo", "Sobre"];
const KEY = "sk-ant-e2e-0123456789-secret";

const home = makeHome("vardel-settings-");
let app;
let voice;
let driver;

const $ = (css) => driver.wait(until.elementLocated(By.css(css)), 15000);
const byText = (tag, label) =>
  driver.wait(until.elementLocated(By.xpath(`//${tag}[normalize-space()="${label}"]`)), 15000);
const tab = async (label) => {
  await (await byText('button[@role="tab"]', label)).click();
  await driver.wait(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[role="tab"]')].some((t) => t.textContent === arguments[0] && t.getAttribute("aria-selected") === "true")`,
        label,
      ),
    5000,
  );
};
const saveState = () => driver.executeScript(`return document.querySelector(".save-state")?.textContent ?? ""`);
const rootStyle = (name) =>
  driver.executeScript(`return document.documentElement.style.getPropertyValue(arguments[0])`, name);
/** The settings_save requests the page sent, as the page's fetch saw them. */
const sentSaves = () => driver.executeScript(`return window.__saves ?? []`);

before(async () => {
  voice = await startVoiceModels();
  app = await startApp(home, { env: { VARDEL_VOICE_MODELS: voice.url } });
  driver = app.driver;
  await signUp(driver, "ajustes@example.org");
  const r = await inPage(
    driver,
    `// The start-up's own download then fetches only the fast model, which no test uses.
     localStorage.setItem("zq.voice.model", JSON.stringify("base"));
     localStorage.setItem("zq.settings.tab", JSON.stringify("tutor"));`,
  );
  assert.equal(r.error, undefined);
  await driver.navigate().refresh();
  await driver.wait(async () => (await driver.findElements(By.css(".app"))).length === 1, 20000);
  // Every settings_save the page sends is recorded with its body.
  await driver.executeScript(`
    const real = window.fetch;
    window.__saves = [];
    window.fetch = (url, init) => {
      if (String(url).endsWith("settings_save")) window.__saves.push(JSON.parse(init.body));
      return real(url, init);
    };`);
  await (await $('.rail button[aria-label="Configurações"]')).click();
  await byText("h1", "Configurações");
});
after(async () => {
  await app?.stop();
  voice?.stop();
});

describe("settings", () => {
  it("saves a burst of tutor-preference changes once", async () => {
    await tab("Tutor");
    assert.equal(await saveState(), "Salva sozinho");
    for (const label of ["Técnico", "Simples", "Técnico"]) await (await byText('button[@role="radio"]', label)).click();
    await driver.wait(async () => (await saveState()) === "Salvo", 10000);
    const saves = await sentSaves();
    assert.equal(saves.length, 1, "one save for the burst");
    assert.equal(saves[0].settings.tutor.level, "technical");
    const stored = await inPage(driver, `return (await window.__VARDEL__.invoke("settings_get")).tutor`);
    assert.equal(stored.value.level, "technical");
    assert.equal(stored.value.style, "balanced", "every preference is saved with its default");
  });

  it("applies a reading preference to the page at once", async () => {
    await tab("Leitura");
    await (await $('button[role="radio"][aria-label="120%"]')).click();
    await (await driver.findElement(By.xpath(`//button[@role="radio"][.//*[normalize-space()="Dislexia"]]`))).click();
    assert.equal(await rootStyle("--read-scale"), "1.2");
    assert.match(await rootStyle("--read-font"), /^"OpenDyslexic"/);
    assert.equal(await driver.executeScript(`return localStorage.getItem("zq.read.font")`), '"dyslexic"');
    // The preview is lesson text: it takes the chosen font once it has loaded.
    await driver.wait(async () => driver.executeScript(`return document.fonts.check('16px "OpenDyslexic"')`), 10000);
    const previewFont = await driver.executeScript(
      `return getComputedStyle(document.querySelector(".reading-preview .md")).fontFamily`,
    );
    assert.match(previewFont, /^"?OpenDyslexic/);
    assert.equal((await sentSaves()).length, 1, "reading preferences never touch the settings record");
  });

  it("lists the three voice models, downloads one with its progress and removes it", async () => {
    await tab("Voz");
    const labels = await driver.wait(async () => {
      const got = await driver.executeScript(
        `return [...document.querySelectorAll(".choice-label")].map((e) => e.textContent)`,
      );
      return got.length === 3 && got.every((t) => / MB/.test(t)) ? got : null;
    }, 15000);
    assert.match(labels[0], /^Rápido\d+ MB$/);
    assert.match(labels[1], /^Equilibrado\d+ MB(Recomendado aqui)?$/);
    assert.match(labels[2], /^Preciso\d+ MB$/);
    // Every percent the entry's bar shows is recorded, however quickly the download runs (the
    // start-up's own download of the fast model may run beside it).
    const entry = `//div[contains(concat(" ", @class, " "), " choice ")][.//*[contains(@class,"choice-label")][starts-with(normalize-space(),"Equilibrado")]]`;
    await driver.executeScript(
      `
      const entry = arguments[0];
      window.__percents = [];
      new MutationObserver(() => {
        const p = entry.querySelector(".voice-percent")?.textContent;
        if (p && window.__percents.at(-1) !== p) window.__percents.push(p);
      }).observe(entry, { subtree: true, childList: true, characterData: true });`,
      await driver.findElement(By.xpath(entry)),
    );
    await (await driver.findElement(By.xpath(`${entry}//button[normalize-space()="Baixar"]`))).click();
    await driver.wait(until.elementLocated(By.xpath(`${entry}//*[normalize-space()="Baixado"]`)), 120000);
    const percents = (await driver.executeScript("return window.__percents")).map((p) => Number.parseInt(p, 10));
    assert.ok(percents.length >= 1, "the progress showed");
    assert.deepEqual(
      [...percents].sort((a, b) => a - b),
      percents,
      "progress only grows",
    );
    assert.ok(percents.every((p) => p >= 0 && p <= 100));
    const models = await inPage(driver, `return (await window.__VARDEL__.invoke("dictation_models")).models`);
    assert.equal(models.value.find((m) => m.id === "small").installed, true);
    // Removal takes it off the computer and offers the download again.
    await (await driver.findElement(By.xpath(`${entry}//button[@aria-label="Apagar o modelo Equilibrado"]`))).click();
    await driver.wait(until.elementLocated(By.xpath(`${entry}//button[normalize-space()="Baixar"]`)), 10000);
    const after = await inPage(driver, `return (await window.__VARDEL__.invoke("dictation_models")).models`);
    assert.equal(after.value.find((m) => m.id === "small").installed, false);
  });

  it("keeps a typed API key out of the page once saved", async () => {
    await tab("Modelo");
    const field = await $('input[aria-label="Chave de API de Anthropic"]');
    await field.sendKeys(KEY);
    const before = (await sentSaves()).length;
    await (
      await driver.findElement(
        By.xpath(`//form[.//input[@aria-label="Chave de API de Anthropic"]]//button[normalize-space()="Guardar"]`),
      )
    ).click();
    await driver.wait(async () => (await sentSaves()).length === before + 1 && (await saveState()) === "Salvo", 10000);
    const sent = (await sentSaves()).at(-1);
    assert.equal(sent.settings.providers.find((p) => p.id === "anthropic").api_key, KEY);
    await driver.wait(
      async () =>
        /Chave guardada/.test(
          await driver.executeScript(`return document.querySelector(".provider")?.textContent ?? ""`),
        ),
      5000,
    );
    assert.equal(await field.getAttribute("value"), "");
    const read = await inPage(driver, `return (await window.__VARDEL__.invoke("settings_get")).providers`);
    const anthropic = read.value.find((p) => p.id === "anthropic");
    assert.deepEqual([anthropic.api_key, anthropic.has_key], ["", true]);
    const stored = await driver.executeScript(
      `return Object.keys(localStorage).map((k) => localStorage.getItem(k)).join("\\n") + document.body.innerHTML`,
    );
    assert.ok(!stored.includes(KEY), "the key is nowhere in the page or its storage");
    // No second save carries it again.
    assert.equal((await sentSaves()).filter((s) => s.settings.providers.some((p) => p.api_key === KEY)).length, 1);
  });

  it("shows every tab at both sizes", async () => {
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      for (const label of TABS) {
        await tab(label);
        // Shown once whatever the tab asks the native side for has come.
        await driver.wait(
          () =>
            driver.executeScript(
              `return !/Carregando|Buscando/.test(document.querySelector(".settings-panel")?.textContent ?? "Carregando")`,
            ),
          10000,
        );
        await screenshot(driver, `settings-${label.toLowerCase()}-${w}x${h}`);
        // And its end, for the tabs longer than the window.
        await driver.executeScript(
          `const b = document.querySelector(".settings-screen .screen-body"); b.scrollTop = b.scrollHeight;`,
        );
        await screenshot(driver, `settings-${label.toLowerCase()}-${w}x${h}-end`);
        await driver.executeScript(`document.querySelector(".settings-screen .screen-body").scrollTop = 0;`);
        const overflow = await driver.executeScript(`
          const col = document.querySelector(".settings-column");
          if (!col) return [document.body.innerText.slice(0, 300)];
          const bad = [...col.querySelectorAll("*")].filter((el) => {
            const r = el.getBoundingClientRect();
            return r.width > 0 && (r.right > col.getBoundingClientRect().right + 0.5);
          }).map((el) => el.className || el.tagName);
          return bad.slice(0, 5);`);
        assert.deepEqual(overflow, [], `${label} at ${w}×${h}`);
      }
    }
    await resizePage(driver, ...SIZES[0]);
  });
});
