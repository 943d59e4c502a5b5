// When the page's process ends (the engine's content process crashed or was killed), the window
// loads its page again and tells the learner, and nothing stored is lost; when it keeps ending,
// the window asks instead.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  By,
  inPage,
  invoke,
  makeHome,
  readScreen,
  shotsAtSizes,
  showsMessageWindow,
  signUp,
  SHOTS,
  startApp,
} from "./harness.mjs";

const NOTICE = "A janela do Vardel parou e foi aberta de novo.";
const KEPT = "Nada do que foi salvo se perdeu.";

const home = makeHome("vardel-pageprocess-");
const dataDir = join(home.home, ".local/share/app.vardel.desktop");
let app;
let driver;

const control = (path, body) => app.server.post(path, body);
/** The app's own process (the one the driver started) and its page's process. */
const appProcess = () => app.processes().find((p) => p.comm === "vardel");
const pageProcesses = () => app.processes().filter((p) => p.comm.startsWith("WebKitWebProces"));

/** Kills the page's process; answers its pid. */
function killPage() {
  const [page] = pageProcesses();
  assert.ok(page, `no page process below the app: ${JSON.stringify(app.processes())}`);
  process.kill(page.pid, "SIGKILL");
  return page.pid;
}

before(async () => {
  // The scripted microphone and engine, so that a dictation can be running when the page goes.
  mkdirSync(join(dataDir, "whisper"), { recursive: true });
  for (const name of ["ggml-base-q5_1.bin", "ggml-small-q5_1.bin"])
    writeFileSync(join(dataDir, "whisper", name), "modelo");
  const script = join(home.home, "dictation.json");
  writeFileSync(script, JSON.stringify({ partials: ["eu"], final: "eu acho" }));
  app = await startApp(home, { env: { VARDEL_TEST_DICTATION: script } });
  driver = app.driver;
  await signUp(driver, "janela@example.org");
});
after(() => app?.stop());

describe("the page's process ends", () => {
  it("loads the page again, says so, stops what the page had running, and loses nothing", async () => {
    const stored = await inPage(
      driver,
      `const v = window.__VARDEL__;
       const s = await v.invoke("session_create", { title: "Frações", goal: "somar frações", mode: "teach", docId: null });
       await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender: somar frações" } });
       return s.id;`,
    );
    assert.equal(stored.error, undefined, stored.error);
    // A tutor reply that has sent its first words and waits for the rest, and a dictation.
    await control("/_test/script", {
      replies: [
        { path: "/v1/messages", tutor: { deltas: ["Vamos ", { wait: "rest" }, "de novo"] } },
        { path: "/v1/messages", tutor: { deltas: [{ wait: "rest" }, "fim"] } },
      ],
    });
    const running = await inPage(
      driver,
      `const v = window.__VARDEL__;
       const first = new Promise((resolve) => {
         window.__old = new v.Channel((e) => e.type === "delta" && resolve());
       });
       await v.invoke("llm_stream", {
         request: { provider_id: "vardel", model: "claude-sonnet-5-5", system: "", prompt: { id: "tutor" },
                    messages: [{ role: "user", content: [{ type: "text", text: "Oi", cache: false }] }],
                    max_tokens: 100, cache_system: false },
         onEvent: window.__old,
       });
       await first;
       await v.invoke("dictation_start", { model: "small", language: "pt", hint: "", onEvent: new v.Channel() });
       return window.__old.id;`,
    );
    assert.equal(running.error, undefined, running.error);
    const oldChannel = running.value;

    const appPid = appProcess().pid;
    killPage();
    // The driver ends its session with the page; the same app answers a new one.
    driver = await app.reattach();
    assert.equal(appProcess().pid, appPid, "the app started again");
    // The learner is told, in the toast layer.
    const toast = await driver.wait(
      async () => (await driver.findElements(By.css(".restarted-toast")))[0] ?? null,
      15000,
      "no notice that the window came back",
    );
    assert.equal(
      (await driver.executeScript("return arguments[0].innerText", toast)).replace(/\s+/g, " ").trim(),
      `${NOTICE} ${KEPT} Fechar`,
      "the notice's text",
    );
    // The page was told once: the address no longer carries it.
    assert.equal(await driver.executeScript("return location.search"), "");

    // Nothing stored is lost: the session and its message are there, in the drawer too.
    const sessions = await invoke(driver, "sessions_list");
    assert.deepEqual(
      sessions.map((s) => [s.id, s.title, s.message_count]),
      [[stored.value, "Frações", 1]],
    );
    await driver.wait(
      async () =>
        (await driver.findElements(By.xpath(`//*[contains(@class,"drawer")]//*[text()="Frações"]`))).length > 0,
      15000,
      "the session is not in the drawer",
    );

    // The dictation stopped with its page: no microphone stays open without its controls.
    const stop = await inPage(driver, `return await window.__VARDEL__.invoke("dictation_stop");`);
    assert.equal(stop.error, "Não estava gravando.");

    // The old reply never reaches the new page, which numbers its channels from 1 again: once
    // both waiting replies are let go and the new one has ended, the old one's words have not
    // come on any channel.
    const started = await inPage(
      driver,
      `const v = window.__VARDEL__;
       window.__heard = [];
       const deliver = window.__vardelDeliver;
       window.__vardelDeliver = (channel, seq, kind, payload) => {
         if (JSON.stringify(payload ?? null).includes("de novo")) window.__heard.push(channel);
         deliver(channel, seq, kind, payload);
       };
       const channels = [];
       while (channels.length < ${oldChannel} + 1) channels.push(new v.Channel());
       window.__done = new Promise((resolve) => {
         channels.push(new v.Channel((e) => (e.type === "done" || e.type === "error") && resolve(e.type)));
       });
       await v.invoke("llm_stream", {
         request: { provider_id: "vardel", model: "claude-sonnet-5-5", system: "", prompt: { id: "tutor" },
                    messages: [{ role: "user", content: [{ type: "text", text: "Oi", cache: false }] }],
                    max_tokens: 100, cache_system: false },
         onEvent: channels.at(-1),
       });`,
    );
    assert.equal(started.error, undefined, started.error);
    await control("/_test/release?name=rest");
    const ended = await inPage(driver, `return { end: await window.__done, heard: window.__heard };`);
    assert.deepEqual(ended, { value: { end: "done", heard: [] } });

    await shotsAtSizes(driver, "page-restarted", async (where) => {
      const box = await driver.executeScript(`
        const r = document.querySelector(".restarted-toast").getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];`);
      const [left, top, right, bottom, w, h] = box;
      assert.ok(left >= 0 && top >= 0 && right <= w && bottom <= h, `the notice leaves the window ${where}`);
    });

    // Closed, it stays closed.
    await (await toast.findElement(By.css("button"))).click();
    await driver.wait(async () => (await driver.findElements(By.css(".restarted-toast"))).length === 0, 5000);
  });

  it("asks the learner instead of loading a page whose process keeps ending", async () => {
    const appPid = appProcess().pid;
    // The page keeps dying as soon as it is back, until the window stops loading it. Each end
    // settles as a page that came back or as the message window.
    // A page that came back reads the account at its start: the stand-in server hears it.
    const accountReads = async () => (await app.server.get("/_test/requests")).filter((r) => r.target === "/me").length;
    let outcome;
    for (let ends = 0; ends < 6 && outcome !== "asked"; ends++) {
      const reads = await accountReads();
      killPage();
      outcome = await driver.wait(
        async () => {
          if (showsMessageWindow(appPid)) return "asked";
          if ((await accountReads()) > reads) return "loaded";
          return null;
        },
        30000,
        "neither a new page nor a message window",
      );
    }
    assert.equal(outcome, "asked", "no message window after the page's process kept ending");
    // No page is loaded any more, and the app still runs, waiting for the learner's answer.
    assert.deepEqual(pageProcesses(), []);
    assert.ok(appProcess(), "the app ended");
    const screen = readScreen();
    if (screen) {
      mkdirSync(SHOTS, { recursive: true });
      writeFileSync(join(SHOTS, "page-keeps-ending-dialog.png"), screen.png());
    }
  });
});
