// Dictation in the real window. The app runs with a scripted microphone (bursts of tone) and,
// for the first runs, a scripted speech engine that answers live texts while the microphone is
// open and a final text once it closed: a dictation into the composer shows the live text and
// leaves the final one at the caret, Ctrl+M dictates into the goal field. Then the build's own
// engine hears the same microphone with installed files that are no models, and its load error
// reaches the button's bubble. Last, a window of its own dictates for real: the fast model comes
// from the stand-in voice-model repository, the build's engine loads it, and a private audio
// server's microphone hears speech synthesised by espeak-ng.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { makePdf, textPage } from "./pdf.mjs";
import {
  By,
  clickFound,
  find,
  inPage,
  invoke,
  Key,
  makeHome,
  shotsAtSizes,
  signUp,
  startApp,
  startMicrophone,
  startVoiceModels,
} from "./harness.mjs";

const PARTIALS = ["eu", "eu acho"];
const FINAL = "eu acho que sim";
const LISTENING = "Ouvindo. Clique ou Ctrl+M para parar, Esc cancela";
const IDLE = "Ditar (Ctrl+M)";

const home = makeHome("vardel-dictation-");
const dataDir = join(home.home, ".local/share/app.vardel.desktop");
const scriptFile = join(home.home, "dictation.json");
let app;
let driver;

/** Starts the app, or starts it again, with the dictation script `script`. */
async function startWith(script) {
  writeFileSync(scriptFile, JSON.stringify(script));
  if (app) driver = await app.relaunch();
  else driver = (app = await startApp(home, { env: { VARDEL_TEST_DICTATION: scriptFile } })).driver;
}

const $ = (css) => find(driver, By.css(css));
/** Clicks what a CSS selector or a locator finds. */
const click = (target) => clickFound(driver, typeof target === "string" ? By.css(target) : target);
const call = (command, args = {}) => invoke(driver, command, args);
/** The field's value and selection, read in the page. */
const field = (css) =>
  driver.executeScript(
    "const f = document.querySelector(arguments[0]); return f && { value: f.value, start: f.selectionStart, end: f.selectionEnd, focused: document.activeElement === f }",
    css,
  );
const label = (css) =>
  driver.executeScript("return document.querySelector(arguments[0])?.getAttribute('aria-label') ?? null", css);
const waitLabel = (css, text) => driver.wait(async () => (await label(css)) === text, 15000, `${css} labelled ${text}`);
/** The ring a listening button draws around itself, "" when none. */
const ring = (css) => driver.executeScript("return document.querySelector(arguments[0])?.style.boxShadow ?? ''", css);
const enabled = (css) =>
  driver.executeScript("const b = document.querySelector(arguments[0]); return !!b && !b.disabled", css);

async function openSession(title) {
  await click(By.xpath(`//button[contains(@class,"drawer-item-main")][.//*[text()="${title}"]]`));
  await driver.wait(
    async () =>
      (await driver.executeScript("return document.querySelector('.topbar .crumb.current')?.innerText.trim()")) ===
      title,
    15000,
    title,
  );
}

async function ctrlM() {
  await driver.actions().keyDown(Key.CONTROL).sendKeys("m").keyUp(Key.CONTROL).perform();
}

const shots = (name) => shotsAtSizes(driver, name);

before(async () => {
  // Installed models are files of the right names; the scripted engine never reads them, and the
  // built-in one refuses them.
  mkdirSync(join(dataDir, "whisper"), { recursive: true });
  for (const name of ["ggml-base-q5_1.bin", "ggml-small-q5_1.bin"])
    writeFileSync(join(dataDir, "whisper", name), "modelo");
  await startWith({ partials: PARTIALS, final: FINAL });
  await signUp(driver, "ditado@example.org");
  const r = await inPage(
    driver,
    `const v = window.__VARDEL__;
     const s = await v.invoke("session_create", { title: "Derivadas", goal: "derivadas", mode: "teach", docId: null });
     await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender: derivadas" } });
     await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: "O que é uma taxa de variação?" } });
     const doc = await v.invoke("doc_create", { input: { title: "Apostila", file_name: "apostila.pdf", pages: ["Limites"], outline: [] } });
     const bytes = Uint8Array.from(atob(${JSON.stringify(makePdf({ pages: [textPage([["Limites"]])] }).toString("base64"))}), (c) => c.charCodeAt(0));
     await v.invokeRaw("doc_file_put", bytes, { "x-doc-id": doc.id });
     const read = await v.invoke("session_create", { title: "Leitura", goal: "a apostila", mode: "teach", docId: doc.id });
     await v.invoke("message_add", { sessionId: read.id, role: "user", body: { text: "Quero entender: a apostila" } });
     await v.invoke("message_add", { sessionId: read.id, role: "assistant", body: { text: "Abra a apostila." } });`,
  );
  assert.equal(r.error, undefined, r.error);
  await driver.navigate().refresh();
  await $(".app");
});

after(() => app?.stop());

describe("dictation with the scripted engine", () => {
  it("shows the live text in the composer and leaves the final text at the caret", async () => {
    await openSession("Derivadas");
    await driver.wait(async () => (await field(".composer-answer")) !== null, 15000, "the composer");
    const box = await $(".composer-answer");
    await box.sendKeys("olá");
    assert.equal(await label(".composer .mic-btn"), IDLE);

    await click(".composer .mic-btn");
    await waitLabel(".composer .mic-btn", LISTENING);
    // The live text stands after a blank, and the answer box keeps the focus.
    await driver.wait(
      async () => PARTIALS.map((p) => `olá ${p}`).includes((await field(".composer-answer")).value),
      15000,
      "a live text in the composer",
    );
    assert.equal((await field(".composer-answer")).focused, true);
    // The ring follows the microphone's level.
    await driver.wait(async () => (await ring(".composer .mic-btn")) !== "", 15000, "the level ring");
    await shots("dictation-composer-listening");

    await click(".composer .mic-btn");
    await waitLabel(".composer .mic-btn", IDLE);
    const done = await field(".composer-answer");
    assert.equal(done.value, `olá ${FINAL}`);
    assert.deepEqual([done.start, done.end], [done.value.length, done.value.length]);
    assert.equal(await driver.executeScript("return document.querySelector('.mic-bubble') === null"), true);

    // The screen's own state followed: Enter sends the dictated answer.
    const reply = await fetch(`${app.server.url}/_test/script`, {
      method: "POST",
      body: JSON.stringify({ replies: [{ path: "/v1/messages", tutor: { text: "Isso mesmo." } }] }),
    });
    assert.ok(reply.ok);
    await box.sendKeys(Key.ENTER);
    const id = (await call("sessions_list")).find((s) => s.title === "Derivadas").id;
    await driver.wait(
      async () =>
        (await call("session_get", { id })).messages.some((m) => m.role === "user" && m.body.text === `olá ${FINAL}`),
      15000,
      "the dictated answer stored",
    );
    await driver.wait(
      async () => !(await driver.executeScript("return !!document.querySelector('.send-btn.stop')")),
      15000,
      "the turn ended",
    );
  });

  it("dictates into the viewer's page question", async () => {
    await openSession("Leitura");
    await click(".doc-pill");
    const ask = await $(".viewer-ask-box");
    await ask.click();
    await click(".viewer-mic .mic-btn");
    await waitLabel(".viewer-mic .mic-btn", LISTENING);
    await driver.wait(
      async () => PARTIALS.includes((await field(".viewer-ask-box")).value),
      15000,
      "a live text in the ask box",
    );
    await shots("dictation-viewer-listening");
    await click(".viewer-mic .mic-btn");
    await waitLabel(".viewer-mic .mic-btn", IDLE);
    assert.equal((await field(".viewer-ask-box")).value, FINAL);
    assert.equal(await enabled(".viewer-send"), true);
    await click(".viewer-close");
    await driver.wait(
      async () => driver.executeScript("return document.querySelector('.viewer-ask-box') === null"),
      5000,
      "the viewer closed",
    );
  });

  it("dictates into the goal field with Ctrl+M", async () => {
    await click(".rail-logo");
    const goal = await $("#goal-input");
    await goal.click();
    assert.equal(await enabled(".goal-start"), false);
    await ctrlM();
    await waitLabel(".goal-actions .mic-btn", LISTENING);
    await driver.wait(
      async () => PARTIALS.includes((await field("#goal-input")).value),
      15000,
      "a live text in the goal field",
    );
    await shots("dictation-home-listening");
    await ctrlM();
    await waitLabel(".goal-actions .mic-btn", IDLE);
    assert.equal((await field("#goal-input")).value, FINAL);
    // The goal the screen holds is the dictated one.
    assert.equal(await enabled(".goal-start"), true);
  });

  it("cancels with Esc, keeping what was written", async () => {
    const goal = await $("#goal-input");
    await goal.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await ctrlM();
    await waitLabel(".goal-actions .mic-btn", LISTENING);
    await driver.wait(async () => (await field("#goal-input")).value !== "", 15000, "a live text");
    const live = (await field("#goal-input")).value;
    await goal.sendKeys(Key.ESCAPE);
    await waitLabel(".goal-actions .mic-btn", IDLE);
    assert.equal((await field("#goal-input")).value, live);
  });
});

describe("dictation with the build's own engine", () => {
  it("records, then shows why nothing was transcribed in the button's bubble", async () => {
    await startWith({ engine: "built-in" });
    await $(".app");
    const goal = await $("#goal-input");
    await goal.click();
    await click(".goal-actions .mic-btn");
    await waitLabel(".goal-actions .mic-btn", LISTENING);
    await driver.wait(async () => (await ring(".goal-actions .mic-btn")) !== "", 15000, "the level ring");
    await click(".goal-actions .mic-btn");
    const bubble = await $(".mic-bubble-text");
    assert.match(
      await bubble.getText(),
      /^Não consegui carregar o modelo de voz: (Failed to create a new whisper context\.|speech engine not built in)$/,
    );
    assert.equal(await driver.executeScript("return document.querySelectorAll('.mic-bubble .btn').length"), 0);
    assert.equal((await field("#goal-input")).value, "");
    await shots("dictation-error");
    await click('.mic-bubble [aria-label="Fechar"]');
    await driver.wait(
      async () => driver.executeScript("return document.querySelector('.mic-bubble') === null"),
      5000,
      "the bubble closed",
    );
  });
});

describe("dictation with the real engine and microphone", () => {
  const realHome = makeHome("vardel-dictation-real-");
  let mic;
  let voice;
  let real;
  let speech;

  before(async () => {
    if (spawnSync("sh", ["-c", "command -v espeak-ng"]).status !== 0) {
      mic = { skip: "espeak-ng is not installed" };
      return;
    }
    mic = await startMicrophone();
    if (mic.skip) return;
    speech = join(mic.dir, "speech.wav");
    const said = spawnSync("espeak-ng", [
      "-v",
      "pt-br",
      "-w",
      speech,
      "Hoje eu quero estudar frações e números decimais.",
    ]);
    assert.equal(said.status, 0, String(said.stderr));
    voice = await startVoiceModels();
    real = await startApp(realHome, { env: { VARDEL_VOICE_MODELS: voice.url, ...mic.env } });
    // The helpers above drive this window from here on.
    driver = real.driver;
    await signUp(driver, "voz@example.org");
    // The fast model alone, so that one download serves both the live and the final text; the
    // page's own preparation may fetch it at the same time, and the two downloads are one.
    const r = await inPage(
      driver,
      `const v = window.__VARDEL__;
       localStorage.setItem("zq.voice.model", JSON.stringify("base"));
       // Dictation listens for the tutor's language; the automatic one would follow this run's C locale.
       const settings = await v.invoke("settings_get");
       await v.invoke("settings_save", { settings: { ...settings, tutor: { ...settings.tutor, language: "pt-BR" } } });
       const s = await v.invoke("session_create", { title: "Frações", goal: "frações", mode: "teach", docId: null });
       await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender: frações" } });
       await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: "O que é um meio?" } });
       window.__download = "running";
       v.invoke("dictation_download", { id: "base", onProgress: new v.Channel() }).then(
         () => { window.__download = "done"; },
         (e) => { window.__download = String(e); });`,
    );
    assert.equal(r.error, undefined, r.error);
    await driver.wait(
      async () => (await driver.executeScript("return window.__download")) !== "running",
      300000,
      "the fast model downloaded",
    );
    assert.equal(await driver.executeScript("return window.__download"), "done");
    assert.equal((await call("dictation_models")).models.find((m) => m.id === "base").installed, true);
    // The page lists the models afresh.
    await driver.navigate().refresh();
    await $(".app");
  });

  after(async () => {
    await real?.stop();
    voice?.stop();
    await mic?.stop?.();
  });

  it("writes the engine's text into the composer from what the microphone heard", async (t) => {
    if (mic.skip) {
      t.skip(mic.skip);
      return;
    }
    await openSession("Frações");
    await driver.wait(async () => (await field(".composer-answer")) !== null, 15000, "the composer");
    await (await $(".composer-answer")).click();
    await click(".composer .mic-btn");
    await waitLabel(".composer .mic-btn", LISTENING);
    // The ring grows past its resting width while the microphone hears the speech.
    const played = mic.play(speech);
    const ringWidth = async () =>
      Number([...(await ring(".composer .mic-btn")).matchAll(/([\d.]+)px/g)].at(-1)?.[1] ?? 0);
    await driver.wait(async () => (await ringWidth()) > 2, 15000, "the microphone hearing the speech");
    await played;
    await click(".composer .mic-btn");
    // The final transcription runs on the processor with the whole recording.
    await driver.wait(async () => (await label(".composer .mic-btn")) === IDLE, 300000, "the dictation ended");
    assert.equal(
      await driver.executeScript("return document.querySelector('.mic-bubble-text')?.textContent ?? null"),
      null,
    );
    // Random weights understand no speech: every chunk the engine decodes reads "fala".
    const done = await field(".composer-answer");
    assert.match(done.value, /^fala( fala)*$/);
    assert.deepEqual([done.start, done.end], [done.value.length, done.value.length]);
    await shots("dictation-real-engine");
  });
});
