// End-to-end tests of the real executable under Xvfb, driven through WebKitWebDriver:
// the shell's transport, assets, policy, storage, updater and start-up.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import webdriver from "selenium-webdriver";
import { APP, PDFJS, inPage, launch as launchWith, makeHome, showsMessageWindow, startDriver } from "./harness.mjs";
import { minisign, tarGz } from "./update.mjs";

/**
 * Whether the process `pid` shows a message window on the screen: true once one of its top-level
 * windows is a dialog and viewable, false if the process ends (`ended` settles) first.
 */
async function messageWindowOf(pid, ended) {
  let gone = false;
  ended.then(() => (gone = true));
  while (!gone) {
    if (showsMessageWindow(pid)) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

// The e2e build's update endpoint (set by run.sh at configure time).
const UPDATE_PORT = Number(process.env.VARDEL_E2E_UPDATE_PORT);

const fake = makeHome();
const { home, opened } = fake;
let stopDriver;
let driverUrl;
const launch = (binary = APP) => launchWith(driverUrl, binary);

before(async () => {
  ({ url: driverUrl, stop: stopDriver } = await startDriver(fake));
});
after(async () => {
  await stopDriver?.();
  rmSync(home, { recursive: true, force: true });
});

describe("the running app", () => {
  let driver;
  let outside; // a server on 127.0.0.1 that the page must never reach
  let outsideHits = 0;

  before(async () => {
    outside = createServer((req, res) => {
      outsideHits += 1;
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.end("reached");
    });
    await new Promise((r) => outside.listen(0, "127.0.0.1", r));
    driver = await launch();
  });
  after(async () => {
    await driver?.quit().catch(() => {});
    outside?.close();
  });

  it("opens the window on the embedded page", async () => {
    assert.equal(await driver.getCurrentUrl(), "vardel://localhost/index.html");
    assert.equal(await driver.getTitle(), "Vardel");
    // Nobody is signed in: after the splash, the account gate.
    await driver.wait(webdriver.until.elementLocated(webdriver.By.css(".gate")), 15000);
    // The frameless window's page fills its default size, in the background colour.
    const size = await driver.executeScript("return [innerWidth, innerHeight]");
    assert.deepEqual(size, [1320, 860]);
    const colour = await driver.executeScript("return getComputedStyle(document.body).backgroundColor");
    assert.equal(colour, "rgb(12, 12, 13)");
  });

  it("round-trips a command through the dispatcher and reports unknown ones", async () => {
    const r = await inPage(driver, `return await window.__VARDEL__.invoke("settings_get");`);
    assert.equal(r.error, undefined);
    assert.ok(Array.isArray(r.value.providers), JSON.stringify(r.value));
    assert.equal(r.value.teacher.provider_id, "vardel");
    const unknown = await inPage(driver, `return await window.__VARDEL__.invoke("no_such_command");`);
    assert.equal(unknown.error, "Command no_such_command not found");
    const bad = await inPage(driver, `return await window.__VARDEL__.invoke("session_get", {});`);
    assert.equal(bad.error, "invalid args `id` for command `session_get`: command session_get missing required key id");
  });

  it("refuses a call without the right invoke key before it reaches a command", async () => {
    const r = await inPage(
      driver,
      `const call = (headers) => fetch("/__ipc/session_create", { method: "POST", headers,
         body: JSON.stringify({ title: "t", goal: "g", mode: "learn", docId: null }) });
       const none = await call({ "content-type": "application/json" });
       const wrong = await call({ "content-type": "application/json", "x-vardel-key": "0".repeat(20) });
       const plugin = await fetch("/__plugin/window/is_maximized", { method: "POST" });
       const sessions = await window.__VARDEL__.invoke("sessions_list");
       return [none.status, await none.text(), wrong.status, plugin.status, sessions.length];`,
    );
    assert.equal(r.error, undefined);
    assert.deepEqual(r.value, [403, "invoke key refused", 403, 403, 0]);
  });

  it("applies the page's permissions to plugin commands", async () => {
    const r = await inPage(
      driver,
      `const v = window.__VARDEL__;
       const out = [];
       out.push(await v.invokePlugin("window", "is_maximized"));
       out.push(await v.invokePlugin("app", "version"));
       for (const [p, c] of [["notification", "notify"], ["process", "exit"]])
         out.push(await v.invokePlugin(p, c, { title: "x" }).catch((e) => "refused: " + e));
       return out;`,
    );
    assert.deepEqual(r.value, [
      false,
      "0.1.0",
      "refused: notification.notify not allowed",
      "refused: process.exit not allowed",
    ]);
  });

  it("serves embedded files byte for byte and answers not found for others", async () => {
    const r = await inPage(
      driver,
      `const res = await fetch("/pdfjs/cmaps/B5pc-V.bcmap");
       const bytes = new Uint8Array(await res.arrayBuffer());
       let bin = ""; for (const b of bytes) bin += String.fromCharCode(b);
       const missing = await fetch("/pdfjs/cmaps/missing.bcmap");
       const wasm = await fetch("/pdfjs/wasm/openjpeg.wasm");
       return { status: res.status, base64: btoa(bin), missing: missing.status,
                wasmType: wasm.headers.get("content-type") };`,
    );
    assert.equal(r.error, undefined);
    assert.equal(r.value.status, 200);
    const expected = readFileSync(join(PDFJS, "cmaps/B5pc-V.bcmap")).toString("base64");
    assert.equal(r.value.base64, expected);
    assert.equal(r.value.missing, 404);
    assert.equal(r.value.wasmType, "application/wasm");
  });

  it("blocks a fetch to any outside address under the content security policy", async () => {
    const { port } = outside.address();
    const r = await inPage(driver, `return await (await fetch("http://127.0.0.1:${port}/")).text();`);
    assert.match(r.error ?? "", /TypeError|Load failed|refused|blocked/i);
    assert.equal(outsideHits, 0);
  });

  it("never navigates the window away from the app", async () => {
    const { port } = outside.address();
    await driver.executeScript(`location.href = "http://127.0.0.1:${port}/away"`);
    // A refused navigation leaves no event behind: give an allowed one time to show.
    await inPage(driver, `await new Promise((r) => setTimeout(r, 300));`);
    assert.equal(await driver.getCurrentUrl(), "vardel://localhost/index.html");
    assert.equal(outsideHits, 0);
  });

  it("hands a clicked https link to the desktop's opener instead of navigating", async () => {
    await driver.executeScript(
      `const a = document.createElement("a");
       a.id = "outside-link"; a.href = "https://127.0.0.1/notes?a=1&b=2"; a.target = "_blank";
       a.textContent = "link"; a.style.cssText = "position:fixed;top:100px;left:100px;z-index:9";
       document.body.append(a);`,
    );
    await driver.findElement(webdriver.By.id("outside-link")).click();
    await driver.wait(async () => existsSync(opened), 10000);
    assert.equal(readFileSync(opened, "utf8"), "https://127.0.0.1/notes?a=1&b=2\n");
    assert.equal(await driver.getCurrentUrl(), "vardel://localhost/index.html");
    const handles = await driver.getAllWindowHandles();
    assert.equal(handles.length, 1);
    await driver.executeScript(`document.getElementById("outside-link").remove()`);
  });

  it("delivers 1,000 channel events in order, then closes the channel", async () => {
    const r = await inPage(
      driver,
      `const seen = [];
       const ch = new window.__VARDEL__.Channel((m) => seen.push(m.n));
       const answered = await window.__VARDEL__.invokePlugin("automation", "emit",
         { count: 1000, onEvent: ch });
       // Every event is posted before the answer, so all have arrived by now.
       return { answered, count: seen.length, ordered: seen.every((n, i) => n === i) };`,
    );
    assert.equal(r.error, undefined);
    assert.deepEqual(r.value, { answered: 1000, count: 1000, ordered: true });
  });

  it("round-trips a multi-megabyte raw body through doc_file_put and doc_file", async () => {
    const id = randomUUID();
    const r = await inPage(
      driver,
      `const size = 3 * 1024 * 1024 + 17;
       const data = new Uint8Array(size);
       for (let i = 0; i < size; i++) data[i] = (i * 2654435761) >>> 24;
       const put = await window.__VARDEL__.invokeRaw("doc_file_put", data, { "x-doc-id": "${id}" });
       const back = await window.__VARDEL__.invoke("doc_file", { id: "${id}" });
       const digest = async (b) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", b)));
       return { put, length: back.length, same: JSON.stringify(await digest(data)) === JSON.stringify(await digest(back)) };`,
    );
    assert.equal(r.error, undefined);
    assert.deepEqual(r.value, { put: null, length: 3 * 1024 * 1024 + 17, same: true });
    // The file on disk holds exactly the bytes the page generated.
    const expected = Buffer.alloc(3 * 1024 * 1024 + 17);
    for (let i = 0; i < expected.length; i++) expected[i] = (i * 2654435761) >>> 24;
    const onDisk = readFileSync(join(home, ".local/share/app.vardel.desktop/docs", `${id}.pdf`));
    assert.ok(onDisk.equals(expected));
  });
});

describe("web storage", () => {
  it("survives a restart of the app", async () => {
    const first = await launch();
    await first.executeScript(`localStorage.setItem("zq.e2e", JSON.stringify({ kept: true }))`);
    await first.quit();
    const second = await launch();
    try {
      assert.equal(await second.executeScript(`return localStorage.getItem("zq.e2e")`), '{"kept":true}');
    } finally {
      await second.quit();
    }
  });
});

describe("the updater", () => {
  let server;
  let manifest;
  let archive;
  let driver;
  const installDir = join(home, "opt", "vardel");
  const newBinary = "#!/bin/sh\necho 0.2.0\n";

  before(async () => {
    // A user-writable install: the executable beside the install marker.
    mkdirSync(installDir, { recursive: true });
    copyFileSync(APP, join(installDir, "vardel"));
    chmodSync(join(installDir, "vardel"), 0o755);
    writeFileSync(join(installDir, ".vardel-install"), "");
    server = createServer((req, res) => {
      if (req.url === "/latest.json") return res.end(JSON.stringify(manifest));
      if (req.url === "/vardel.tar.gz") return res.end(archive);
      res.statusCode = 404;
      res.end();
    });
    await new Promise((r) => server.listen(UPDATE_PORT, "127.0.0.1", r));
    driver = await launch(join(installDir, "vardel"));
  });
  after(async () => {
    await driver?.quit().catch(() => {});
    server?.close();
  });

  const flow = `const v = window.__VARDEL__;
    const found = await v.invokePlugin("updater", "check", { timeout: 30000 });
    if (!found) return { found };
    const events = [];
    const ch = new v.Channel((e) => events.push(e));
    const download = await v.invokePlugin("updater", "download", { rid: found.rid, onEvent: ch })
      .then(() => "ok", (e) => e);
    const install = await v.invokePlugin("updater", "install", { rid: found.rid }).then(() => "ok", (e) => e);
    return { found, events, download, install };`;

  it("finds nothing newer when the manifest names this version", async () => {
    manifest = { version: "0.1.0", platforms: {} };
    const r = await inPage(driver, flow);
    assert.equal(r.error, undefined);
    assert.deepEqual(r.value, { found: null });
  });

  it("refuses an archive whose signature does not match and installs nothing", async () => {
    const signed = tarGz([
      ["vardel", newBinary, 0o755],
      [".vardel-install", ""],
    ]);
    archive = Buffer.from(signed);
    archive[archive.length - 9] ^= 0xff; // the bytes served are not the bytes signed
    manifest = {
      version: "0.2.0",
      notes: "Novidades",
      pub_date: "2026-12-01T00:00:00Z",
      platforms: {
        "linux-x86_64": { url: `http://127.0.0.1:${UPDATE_PORT}/vardel.tar.gz`, signature: minisign(signed) },
      },
    };
    const r = await inPage(driver, flow);
    assert.equal(r.error, undefined);
    assert.equal(r.value.download, "update signature does not match the archive");
    assert.equal(r.value.install, "the update has not been downloaded");
    assert.deepEqual(readFileSync(join(installDir, "vardel")), readFileSync(APP));
  });

  it("downloads with progress, verifies and swaps a newer signed version in", async () => {
    archive = tarGz([
      ["vardel", newBinary, 0o755],
      [".vardel-install", ""],
      ["VERSION", "0.2.0\n"],
    ]);
    manifest.platforms["linux-x86_64"].signature = minisign(archive);
    const r = await inPage(driver, flow);
    assert.equal(r.error, undefined);
    const { found, events, download, install } = r.value;
    assert.deepEqual(
      { version: found.version, currentVersion: found.currentVersion, date: found.date, body: found.body },
      { version: "0.2.0", currentVersion: "0.1.0", date: "2026-12-01T00:00:00Z", body: "Novidades" },
    );
    assert.equal(download, "ok");
    assert.equal(install, "ok");
    assert.equal(events[0].event, "Started");
    assert.equal(events.at(-1).event, "Finished");
    const got = events.filter((e) => e.event === "Progress").reduce((n, e) => n + e.data.chunkLength, 0);
    assert.equal(got, archive.length);
    assert.equal(readFileSync(join(installDir, "vardel"), "utf8"), newBinary);
    assert.equal(readFileSync(join(installDir, "VERSION"), "utf8"), "0.2.0\n");
  });
});

describe("start-up", () => {
  // A fresh home for a run of the executable on its own.
  const freshHome = () => {
    const h = mkdtempSync(join(tmpdir(), "vardel-e2e-start-"));
    return { h, env: { ...process.env, HOME: h, XDG_DATA_HOME: join(h, ".local/share") } };
  };

  it("moves an earlier product's data folder before the setup step opens it", async () => {
    const { h } = freshHome();
    const legacy = join(h, ".local/share/app.pellora.desktop");
    mkdirSync(join(legacy, "docs"), { recursive: true });
    writeFileSync(join(legacy, "pellora.db"), ""); // an empty file is an empty database
    writeFileSync(join(legacy, "docs", "kept.pdf"), "%PDF-1.4");
    const own = await startDriver({ ...fake, home: h });
    const saved = driverUrl;
    driverUrl = own.url;
    try {
      const driver = await launch();
      try {
        const r = await inPage(driver, `return await window.__VARDEL__.invoke("sessions_list");`);
        assert.deepEqual(r, { value: [] });
      } finally {
        await driver.quit();
      }
      const current = join(h, ".local/share/app.vardel.desktop");
      assert.ok(existsSync(join(current, "vardel.db")));
      assert.equal(readFileSync(join(current, "docs", "kept.pdf"), "utf8"), "%PDF-1.4");
      assert.ok(!existsSync(legacy));
      assert.ok(!existsSync(join(current, "pellora.db")));
    } finally {
      driverUrl = saved;
      await own.stop();
      rmSync(h, { recursive: true, force: true });
    }
  });

  it("shows the setup step's fatal text in a message window when the data folder cannot be used", async () => {
    const { h, env } = freshHome();
    mkdirSync(join(h, ".local/share"), { recursive: true });
    writeFileSync(join(h, ".local/share/app.vardel.desktop"), "a file where the folder belongs");
    const proc = spawn(APP, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    const ended = new Promise((resolve) => proc.on("close", (code, signal) => resolve({ code, signal })));
    try {
      // Standard error has the text first; the message window follows and stays until closed.
      let stderr = "";
      await new Promise((resolve, reject) => {
        proc.stderr.on("data", (d) => {
          stderr += d;
          if (/^Failed to setup app: error encountered during setup hook: .*\n/m.test(stderr)) resolve();
        });
        ended.then(() => reject(new Error(`ended without the fatal text:\n${stderr}`)));
      });
      const shown = await messageWindowOf(proc.pid, ended);
      assert.ok(shown, `no message window was shown:\n${stderr}`);
    } finally {
      proc.kill();
      await ended;
      rmSync(h, { recursive: true, force: true });
    }
    assert.equal((await ended).signal, "SIGTERM", "the start ended before its message window was closed");
  });

  it("ends with the run failure text when there is no display", () => {
    const { h, env } = freshHome();
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(APP, [], { env, encoding: "utf8", timeout: 30000 });
    rmSync(h, { recursive: true, force: true });
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /^error while running Vardel: cannot open the display$/m);
  });
});
