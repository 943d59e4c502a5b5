// The self-update in the real window against a loopback release server: an archive whose
// signature fails or whose download breaks ends in the error state and installs nothing; a
// signed newer version downloads with progress, shows the top bar's badge, and the badge's
// restart installs it and starts the new executable.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { APP, By, inPage, makeHome, resizePage, screenshot, signUp, startApp, until } from "./harness.mjs";
import { minisign, tarGz } from "./update.mjs";

const UPDATE_PORT = Number(process.env.VARDEL_E2E_UPDATE_PORT);
const CHECK_FAILED = "Não consegui procurar atualizações. Confira a internet e tente de novo.";

const home = makeHome("vardel-update-");
const installDir = join(home.home, "opt", "vardel");
const executable = join(installDir, "vardel");
const restarted = join(home.home, "restarted.txt");
// The "new version": records that it was started, and with which arguments.
const newBinary = `#!/bin/sh\nprintf '%s\\n' "$@" > '${restarted}'\n`;

let app;
let releases; // the release server
let driver;
// What the release server serves, and how.
let manifest;
let archive;
let archiveMode = "whole"; // "whole", "held" (half, then the rest once released) or "broken"
let releaseRest;

const withSignature = (served, signed = served) => ({
  version: "0.2.0",
  notes: "Novidades",
  pub_date: "2026-12-01T00:00:00Z",
  platforms: {
    "linux-x86_64": { url: `http://127.0.0.1:${UPDATE_PORT}/vardel.tar.gz`, signature: minisign(signed) },
  },
});

function serveArchive(res) {
  res.setHeader("Content-Length", archive.length);
  const half = Math.floor(archive.length / 2);
  if (archiveMode === "whole") return res.end(archive);
  res.write(archive.subarray(0, half));
  if (archiveMode === "broken") return setTimeout(() => res.destroy(), 50);
  new Promise((r) => (releaseRest = r)).then(() => res.end(archive.subarray(half)));
}

/** The page's update state. */
const state = async () => (await inPage(driver, "return window.__VARDEL_UPDATES__.state();")).value;
/** Runs a check from the page, as the timer would, and answers the state it ends in. */
const check = async () => {
  const r = await inPage(driver, "await window.__VARDEL_UPDATES__.check(); return window.__VARDEL_UPDATES__.state();");
  assert.equal(r.error, undefined);
  return r.value;
};
const badges = () => driver.findElements(By.css(".update-badge"));

before(async () => {
  mkdirSync(installDir, { recursive: true });
  copyFileSync(APP, executable);
  chmodSync(executable, 0o755);
  writeFileSync(join(installDir, ".vardel-install"), "");
  releases = createServer((req, res) => {
    if (req.url === "/latest.json") return res.end(JSON.stringify(manifest));
    if (req.url === "/vardel.tar.gz") return serveArchive(res);
    res.statusCode = 404;
    res.end();
  });
  await new Promise((r) => releases.listen(UPDATE_PORT, "127.0.0.1", r));
  app = await startApp(home, { binary: executable });
  await signUp(app.driver, "atualiza@example.org");
  driver = await app.relaunch();
  await driver.wait(until.elementLocated(By.css(".app")), 15000);
  // Under automation the checks wait for the test: nothing has been asked yet.
  await driver.wait(async () => (await inPage(driver, "return !!window.__VARDEL_UPDATES__")).value, 10000);
});
after(async () => {
  await app?.stop();
  releaseRest?.();
  releases?.close();
});

describe("the update", () => {
  it("waits for the test instead of a timer, and reads the version", async () => {
    assert.deepEqual(await state(), { phase: "idle" });
    manifest = { version: "0.1.0", platforms: {} };
    const r = await check();
    assert.equal(r.phase, "current");
    assert.equal((await badges()).length, 0);
  });

  for (const [name, prepare] of [
    [
      "an archive whose signature does not match",
      () => {
        const signed = tarGz([
          ["vardel", newBinary, 0o755],
          [".vardel-install", ""],
        ]);
        archive = Buffer.from(signed);
        archive[archive.length - 9] ^= 0xff;
        manifest = withSignature(archive, signed);
        archiveMode = "whole";
      },
    ],
    [
      "a download that breaks off",
      () => {
        archive = tarGz([
          ["vardel", newBinary, 0o755],
          [".vardel-install", ""],
        ]);
        manifest = withSignature(archive);
        archiveMode = "broken";
      },
    ],
  ]) {
    it(`ends ${name} in the error state and installs nothing`, async () => {
      prepare();
      assert.deepEqual(await check(), { phase: "error", message: CHECK_FAILED });
      assert.equal((await badges()).length, 0);
      // Nothing is held to install: the badge's action does nothing.
      await inPage(driver, "await window.__VARDEL_UPDATES__.install();");
      assert.deepEqual(await state(), { phase: "error", message: CHECK_FAILED });
      assert.deepEqual(readFileSync(executable), readFileSync(APP));
    });
  }

  it("downloads a signed newer version with progress, and the badge's restart installs it", async () => {
    archive = tarGz([
      ["vardel", newBinary, 0o755],
      [".vardel-install", ""],
      ["VERSION", "0.2.0\n"],
    ]);
    manifest = withSignature(archive);
    archiveMode = "held";
    await inPage(driver, "void window.__VARDEL_UPDATES__.check();");
    await driver.wait(async () => (await state()).got > 0, 15000, "part of the archive");
    const during = await state();
    assert.equal(during.phase, "downloading");
    assert.equal(during.version, "0.2.0");
    assert.ok(during.got < archive.length, `${during.got} of ${archive.length}`);
    assert.equal((await badges()).length, 0);
    // A check while the download runs changes nothing.
    await inPage(driver, "await window.__VARDEL_UPDATES__.check();");
    assert.equal((await state()).phase, "downloading");
    releaseRest();
    await driver.wait(async () => (await state()).phase === "ready", 15000, "the update ready");
    assert.deepEqual(await state(), { phase: "ready", version: "0.2.0" });

    const badge = await driver.wait(until.elementLocated(By.css(".update-badge")), 5000);
    assert.equal(await badge.getAttribute("textContent"), "Atualização pronta · Reiniciar");
    assert.equal(
      await badge.getAttribute("title"),
      "A versão 0.2.0 já foi baixada. Reiniciar fecha e abre o Vardel; nada do que você estudou se perde.",
    );
    for (const [w, h] of [
      [1320, 860],
      [1000, 600],
    ]) {
      await resizePage(driver, w, h);
      const out = await driver.executeScript(`
        const bar = document.querySelector(".topbar");
        const badge = document.querySelector(".update-badge");
        const r = badge.getBoundingClientRect();
        const crumb = document.querySelector(".crumb.current");
        return [bar.scrollWidth <= bar.clientWidth + 1, r.right <= innerWidth, r.width > 0,
                badge.scrollWidth <= badge.clientWidth + 1, crumb.scrollWidth <= crumb.clientWidth + 1];`);
      assert.deepEqual(out, [true, true, true, true, true], `badge at ${w}×${h}`);
      await screenshot(driver, `update-ready-${w}x${h}`);
    }
    await resizePage(driver, 1320, 860);
    assert.ok(!existsSync(restarted));

    // The click shows the install running at once; then the new executable starts.
    const clicked = await driver.executeScript(`
      const b = document.querySelector(".update-badge");
      b.click();
      const now = document.querySelector(".update-badge");
      return [now.textContent, now.disabled];`);
    assert.deepEqual(clicked, ["Instalando…", true]);
    await driver.wait(async () => existsSync(restarted), 20000, "the new version started");
    assert.equal(readFileSync(restarted, "utf8"), "--automation\n");
    assert.equal(readFileSync(executable, "utf8"), newBinary);
    assert.equal(readFileSync(join(installDir, "VERSION"), "utf8"), "0.2.0\n");
    await driver.quit().catch(() => {});
    driver = undefined;
  });
});
