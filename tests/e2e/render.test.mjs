// A stored conversation drawn in the real window: Markdown with formulas, a page citation, a
// question card and links, next to hostile HTML that must neither run, navigate, submit nor
// load anything from outside.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import {
  By,
  drawerAtRest,
  inPage,
  makeHome,
  reloadPage,
  resizePage,
  screenshot,
  signUp,
  startApp,
} from "./harness.mjs";

const fence = (kind, body) => "```zq-" + kind + "\n" + JSON.stringify(body) + "\n```";

describe("a stored conversation", () => {
  const home = makeHome("vardel-render-");
  let app;
  let driver;
  let outside; // a loopback server that stands for the outside world
  let outsideHits = 0;
  let sessionId;

  before(async () => {
    outside = createServer((req, res) => {
      outsideHits += 1;
      res.end("reached");
    });
    await new Promise((r) => outside.listen(0, "127.0.0.1", r));
    const away = `http://127.0.0.1:${outside.address().port}`;
    app = await startApp(home);
    driver = app.driver;
    await signUp(driver, "render@example.org");

    const reply = [
      "Veja a [referência](https://example.org/ref?a=1&b=2) na p. 3.",
      "A área é $x^2$ e \\(\\frac{a}{b}\\); custa R$5 e $6.",
      "$$\n\\int_0^1 x\\,dx\n$$",
      "<script>window.__pwned = 'script'</script>",
      `<img src="${away}/img.png" onerror="window.__pwned = 'img'">`,
      `<form action="${away}/form" method="post"><input name="q" value="x"><button id="hostile-submit">Enviar</button></form>`,
      "[perigo](javascript:window.__pwned='link')",
      `<iframe src="${away}/frame"></iframe>`,
      "<style>body { display: none }</style>",
      '<div style="position:fixed;inset:0;background:red">cobre</div>',
      fence("question", { kind: "choice", prompt: "Quanto é $1+1$?", options: ["1", "2", "3"], answer: 1 }),
    ].join("\n\n");

    const r = await inPage(
      driver,
      `const v = window.__VARDEL__;
       const doc = await v.invoke("doc_create", { input: { title: "Cálculo", file_name: "calculo.pdf",
         pages: ["um", "dois", "três"], outline: [] } });
       const s = await v.invoke("session_create", { title: "Derivadas", goal: "derivadas", mode: "teach", docId: doc.id });
       await v.invoke("message_add", { sessionId: s.id, role: "user", body: { text: "Quero entender: derivadas" } });
       await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: ${JSON.stringify(reply)} } });
       await v.invoke("message_add", { sessionId: s.id, role: "user",
         body: { text: "<b>acho que</b> é 3", choice: { index: 2, correct: false, correctIndex: 1, survey: false }, confidence: 60 } });
       // The conversation ends with the tutor's turn, so opening it starts no new one.
       await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: "Quase: é 2." } });
       return s.id;`,
    );
    assert.equal(r.error, undefined);
    sessionId = r.value;
    // The page loads the account and the sessions at start.
    await reloadPage(driver);
  });

  after(async () => {
    await app?.stop();
    outside?.close();
  });

  it("draws it safely, typesets its formulas and links its citation", async () => {
    const item = await driver.wait(
      async () => (await driver.findElements(By.xpath("//*[text()='Derivadas']")))[0],
      20000,
    );
    await item.click();
    await driver.wait(async () => (await driver.findElements(By.css(`[data-msg]`))).length === 4, 20000);
    // The typesetter loads 1.5 s after start; the formulas are drawn again then.
    await driver.wait(async () => (await driver.findElements(By.css(".msg.assistant .katex"))).length >= 3, 20000);
    const facts = await driver.executeScript(`
      const list = document.querySelector(".msg.assistant");
      return {
        pwned: window.__pwned ?? null,
        hostile: list.querySelectorAll("script, form, input, iframe, style, object, embed, [onerror], [onclick]").length,
        styled: [...list.querySelectorAll("[style]")].filter((e) => !e.closest(".katex")).length,
        overlay: [...document.querySelectorAll("div")].some((d) => getComputedStyle(d).position === "fixed" && d.textContent === "cobre"),
        pending: list.querySelectorAll(".math-pending").length,
        display: list.querySelectorAll(".math-block .katex-display").length,
        cites: [...document.querySelectorAll("button.cite")].map((b) => [b.textContent, b.dataset.page]),
        options: [...list.querySelectorAll(".qcard-option")].map((b) => b.className.replace("qcard-option", "").trim()),
        learner: [...document.querySelectorAll(".msg.user .msg-text")].pop()?.textContent,
        bold: document.querySelectorAll(".msg.user b").length,
      };`);
    assert.deepEqual(facts, {
      pwned: null,
      hostile: 0,
      styled: 0,
      overlay: false,
      pending: 0,
      display: 1,
      cites: [["p. 3", "3"]],
      options: ["", "right", "wrong"],
      learner: "<b>acho que</b> é 3",
      bold: 0,
    });
    await screenshot(driver, "render-conversation");
    await resizePage(driver, 1000, 600);
    const wide = await driver.executeScript(
      `return [...document.querySelectorAll(".msg-list *")].filter((e) => e.getBoundingClientRect().right > innerWidth).length`,
    );
    assert.equal(wide, 0, "nothing in the conversation reaches past the window's edge");
    await screenshot(driver, "render-conversation-small");
    await resizePage(driver, 1320, 860);
    // The drawer that gave way slides open again: the links clicked next move until it is open.
    await drawerAtRest(driver);
  });

  it("opens an https link on the desktop and leaves every other link inert", async () => {
    const url = await driver.getCurrentUrl();
    await driver.findElement(By.xpath("//a[text()='perigo']")).click();
    await driver.findElement(By.xpath("//a[text()='referência']")).click();
    // The opener creates its file before it writes the line: wait for the whole line.
    await driver.wait(async () => existsSync(home.opened) && readFileSync(home.opened, "utf8").endsWith("\n"), 10000);
    assert.equal(readFileSync(home.opened, "utf8"), "https://example.org/ref?a=1&b=2\n");
    assert.equal(await driver.getCurrentUrl(), url);
    assert.equal(await driver.executeScript("return window.__pwned ?? null"), null);
    assert.equal(outsideHits, 0);
  });
});
