// What the screen shows (Xvfb's framebuffer, read directly) follows the page. Without a GPU
// (Xvfb has none) the engine composes only the part of the window that changed; scrolling away
// and back, or opening the quick search's list and closing it, must still leave the very
// picture of before, with nothing of the other state left behind.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key, makeHome, readScreen, reloadPage, resizePage, signUp, SHOTS, startApp } from "./harness.mjs";

/** Pixels of the window's area (every other one in each direction) that differ by more than a
 * little in a channel. A left-over region is thousands; a control's hover or focus shade, tens. */
function differing(a, b, area) {
  let n = 0;
  for (let y = area.y; y < area.y + area.height; y += 2)
    for (let x = area.x; x < area.x + area.width; x += 2) {
      const [p, q] = [a.pixel(x, y), b.pixel(x, y)];
      if (Math.abs(p[0] - q[0]) > 24 || Math.abs(p[1] - q[1]) > 24 || Math.abs(p[2] - q[2]) > 24) n++;
    }
  return n;
}

describe("drawing the window", () => {
  const home = makeHome("vardel-drawing-");
  let app;
  let driver;

  before(async () => {
    app = await startApp(home);
    driver = app.driver;
    await signUp(driver, "drawing@example.org");
    const skip = await driver.wait(async () => (await driver.findElements(By.css(".onboarding-skip")))[0], 20000);
    await skip.click();
    await driver.wait(async () => (await driver.findElements(By.id("goal-input"))).length === 1, 10000);
  });

  after(() => app?.stop());

  it("shows on screen what the page holds after scrolling and after a list closes", async () => {
    assert.ok(readScreen(), "no framebuffer to read (run under tests/e2e/run.sh)");
    // The mascot standing still, so that only what the test changes changes.
    await driver.executeScript(`localStorage.setItem("zq.read.motion", '"reduce"')`);
    await reloadPage(driver);
    await driver.wait(() => driver.executeScript(`return performance.getEntriesByName("home").length > 0`), 10000);
    await resizePage(driver, 1000, 600);
    // The mascot still turns to the pointer and the window's buttons light under it: hidden, so
    // that only what the test changes changes.
    await driver.executeScript(
      `const s = document.createElement("style"); s.textContent = ".mascot, .win-btn { visibility: hidden }"; document.head.append(s)`,
    );
    const rect = await driver.manage().window().getRect();
    const area = { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
    const screen = () => readScreen();
    // The picture once the screen has held still for half a second (the caret hidden: nothing
    // left focused).
    const settled = async () => {
      await driver.executeScript("document.activeElement?.blur()");
      let last = screen();
      let since = Date.now();
      await driver.wait(async () => {
        const now = screen();
        if (differing(last, now, area) > 0) [last, since] = [now, Date.now()];
        return Date.now() - since >= 500;
      }, 10000);
      return last;
    };
    const becomes = (picture, what) =>
      driver
        .wait(
          async () => {
            // The page may hand the focus back a moment later (the quick search returns it to the
            // goal box); the picture compared is the one without it.
            await driver.executeScript("document.activeElement?.blur()");
            return differing(screen(), picture, area) < 150;
          },
          5000,
          what,
        )
        .catch(async (err) => {
          mkdirSync(SHOTS, { recursive: true });
          writeFileSync(join(SHOTS, "drawing-expected.png"), picture.png());
          writeFileSync(join(SHOTS, "drawing-shown.png"), screen().png());
          throw new Error(`${what}: ${differing(screen(), picture, area)} pixels differ (${err.message})`);
        });
    const leaves = (picture, what) => driver.wait(async () => differing(screen(), picture, area) > 1000, 5000, what);

    // The pointer rests over the drawer's empty part; the quick search opened once and closed,
    // as it is at the end.
    const rest = () => driver.actions().move({ x: 150, y: 400 }).perform();
    const field = () => driver.findElement(By.id("quick-search"));
    const closeList = async () => {
      await (await field()).sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE, Key.ESCAPE);
      await driver.executeScript("document.activeElement?.blur()");
      await rest();
      await driver.wait(() => driver.executeScript(`return !document.querySelector(".qs-menu")`), 5000);
    };
    await (await field()).click();
    await closeList();
    const top = await settled();
    const scroller = `document.querySelector(".home-scroll")`;
    assert.ok(
      await driver.executeScript(`return ${scroller}.scrollHeight > ${scroller}.clientHeight + 100`),
      "the home screen does not scroll at 1000×600",
    );
    await driver.executeScript(`${scroller}.scrollTop = ${scroller}.scrollHeight`);
    await leaves(top, "the screen did not follow the scroll");
    await driver.executeScript(`${scroller}.scrollTop = 0`);
    await becomes(top, "scrolled back, the screen is not the one of before");

    await (await field()).click();
    await (await field()).sendKeys("Cálculo");
    await leaves(top, "the quick search's list never showed");
    await closeList();
    await becomes(top, "the closed list left pixels behind");
  });
});
