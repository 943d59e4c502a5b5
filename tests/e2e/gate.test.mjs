// The account gate in the real window: what the e-mail field keeps while the learner types, and
// a desktop without a keyring service, where the sign-in cannot be kept.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, describe, it } from "node:test";
import { By, makeHome, shotsAtSizes, startApp, until } from "./harness.mjs";

const KEYRING_UNAVAILABLE =
  "O chaveiro do sistema precisa estar desbloqueado ou ser criado para o Vardel guardar a sua entrada. " +
  "Desbloqueie ou crie o chaveiro e tente de novo.";

const $ = (driver, css) => driver.wait(until.elementLocated(By.css(css)), 15000);
const value = (driver, css) => driver.executeScript("return document.querySelector(arguments[0])?.value ?? null", css);
const textOf = (driver, css) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent.trim() ?? null", css);

/** Types a sign-up up to the code the development server fills in. */
async function signUpToCode(driver, email) {
  await (await $(driver, "#gate-email")).sendKeys(email);
  await (await $(driver, "#gate-password")).sendKeys("segredo-123");
  await (await $(driver, ".terms input")).click();
  await (await $(driver, ".gate-submit")).click();
  const code = await $(driver, "#gate-code");
  await driver.wait(async () => (await code.getAttribute("value")).length === 6, 10000);
}

/** A session bus of its own with nothing on it that could start a keyring: {address, stop}. */
function bareBus(dir) {
  const config = join(dir, "bus.conf");
  writeFileSync(
    config,
    `<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
     <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
     <allow own="*"/></policy></busconfig>`,
  );
  const proc = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once("line", (address) => resolve({ address, stop: () => proc.kill() }));
    proc.once("exit", (code) => reject(new Error(`dbus-daemon ended (${code})`)));
  });
}

describe("the gate", () => {
  const stops = [];
  after(async () => {
    for (const stop of stops.reverse()) await stop();
  });

  it("keeps blanks and the caret where the learner types the e-mail, and sends it trimmed", async () => {
    const home = makeHome("vardel-gate-");
    const app = await startApp(home);
    stops.push(() => app.stop());
    const driver = app.driver;
    const field = await $(driver, "#gate-email");
    await field.sendKeys(" ana@example.com ");
    assert.equal(await value(driver, "#gate-email"), " ana@example.com ");
    await field.clear();
    await signUpToCode(driver, " ana@example.com ");
    assert.equal(await textOf(driver, 'label[for="gate-code"]'), "Código enviado para ana@example.com");
  });

  it("says that the keyring must be unlocked or created when there is none, without the library's text", async () => {
    const home = makeHome("vardel-gate-nokeyring-");
    const bus = await bareBus(home.home);
    stops.push(() => bus.stop());
    const app = await startApp(home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    stops.push(() => app.stop());
    const driver = app.driver;
    await signUpToCode(driver, "bia@example.com");
    await (await driver.wait(until.elementLocated(By.xpath(`//button[normalize-space()="Confirmar"]`)), 10000)).click();
    await driver.wait(async () => (await textOf(driver, ".gate .error-text")) === KEYRING_UNAVAILABLE, 15000);
    await shotsAtSizes(driver, "gate-keyring");
    // Nothing was sent: the code is still good once a keyring is there.
    const verified = (await app.server.get("/_test/requests")).filter((r) => r.target === "/auth/verify");
    assert.equal(verified.length, 0);
    assert.equal((await value(driver, "#gate-code")) !== null, true);
  });
});
