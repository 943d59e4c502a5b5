// The library in the real window: PDFs made here are imported through the file picker and by a
// drop, read page by page in the viewer, reached from a page citation; broken, protected and
// picture-only files, and an upload that fails.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  By,
  focusOutside,
  inPage,
  Key,
  makeHome,
  reloadPage,
  resizePage,
  screenshot,
  signUp,
  SIZES,
  startApp,
} from "./harness.mjs";
import { makePdf, textPage } from "./pdf.mjs";

const notes = makePdf({
  title: "Microsoft Word - notas.docx",
  pages: [
    {
      lines: [
        { text: "Fotossíntese", y: 750, size: 18 },
        ...textPage(
          [
            [
              "A fotossíntese é o processo pelo qual as plantas produzem seu próprio ali-",
              "mento a partir da luz do Sol.",
            ],
            ["Ela acontece nos cloroplastos, onde fica a clorofila."],
          ],
          700,
        ).lines,
      ],
    },
    textPage([["Respiração celular: a energia da glicose é liberada nas mitocôndrias."]]),
    textPage([["As mitocôndrias têm DNA próprio."], ["Fim da apostila."]]),
  ],
  outline: [
    { title: "Capítulo 1: Fotossíntese", page: 1 },
    { title: "Capítulo 2:  Respiração", page: 2, children: [{ title: "2.1 Mitocôndrias", page: 3 }] },
  ],
});
const EXPECTED_PAGES = [
  "Fotossíntese\n\nA fotossíntese é o processo pelo qual as plantas produzem seu próprio alimento a partir da luz do Sol.\n\nEla acontece nos cloroplastos, onde fica a clorofila.",
  "Respiração celular: a energia da glicose é liberada nas mitocôndrias.",
  "As mitocôndrias têm DNA próprio.\n\nFim da apostila.",
];
const pictures = makePdf({
  title: "Digitalização",
  pages: Array.from({ length: 4 }, () => ({ draw: "0.2 0.2 0.2 rg 72 72 468 648 re f" })),
});

describe("the library", () => {
  const home = makeHome("vardel-library-");
  const files = join(home.home, "pdfs");
  let app;
  let driver;
  const run = async (body) => {
    const r = await inPage(driver, body);
    assert.equal(r.error, undefined, r.error);
    return r.value;
  };
  const docsList = () => run(`return await window.__VARDEL__.invoke("docs_list");`);
  const find = (css) => driver.wait(async () => (await driver.findElements(By.css(css)))[0], 20000, `no ${css}`);
  const byText = (text) =>
    driver.wait(
      async () => {
        // The innermost element whose whole text it is.
        const t = JSON.stringify(text);
        return (await driver.findElements(By.xpath(`//*[normalize-space()=${t}][not(*[normalize-space()=${t}])]`)))[0];
      },
      20000,
      `no text ${text}`,
    );
  /** Waits until the viewer shows page `n`. */
  const showsPage = (n) => driver.wait(async () => (await shownPage()) === String(n), 20000, `page ${n} never shown`);
  const openLibrary = async () => {
    await (await find("button[aria-label='Biblioteca de PDFs']")).click();
    await find(".library");
  };
  const shots = async (name) => {
    for (const [w, h] of SIZES) {
      await resizePage(driver, w, h);
      await screenshot(driver, `${name}-${w}x${h}`);
    }
    await resizePage(driver, ...SIZES[0]);
  };
  /** Chooses files through the library's button and the system dialog's field. */
  const pick = async (...names) => {
    await (await byText("Importar PDF")).click();
    const field = await find("#pdf-picker");
    await field.sendKeys(names.map((n) => join(files, n)).join("\n"));
  };
  const shownPage = async () =>
    driver.executeScript("return document.querySelector('.viewer-page')?.dataset.page ?? null");

  before(async () => {
    mkdirSync(files);
    writeFileSync(join(files, "apostila_de_biologia.pdf"), notes);
    writeFileSync(join(files, "escaneado.pdf"), pictures);
    writeFileSync(join(files, "quebrado.pdf"), "isto não é um PDF");
    writeFileSync(join(files, "protegido.pdf"), makePdf({ pages: [textPage([["segredo"]])], encrypted: true }));
    writeFileSync(join(files, "vazio.pdf"), makePdf({ pages: [] }));
    writeFileSync(
      join(files, "solto.pdf"),
      makePdf({
        title: "Um PDF solto",
        pages: [textPage([["Uma folha solta, arrastada da área de trabalho para a janela."]])],
      }),
    );
    writeFileSync(join(files, "sem_espaco.pdf"), makePdf({ pages: [textPage([["Nunca chega ao disco."]])] }));
    app = await startApp(home);
    driver = app.driver;
    await signUp(driver, "biblioteca@example.org");
  });

  after(() => app?.stop());

  it("imports a PDF chosen with the file picker: its text, title, outline and bytes", async () => {
    await openLibrary();
    await byText("Solte um PDF em qualquer lugar da janela");
    await shots("library-empty");
    // Every text the import toast shows, in order, as the page draws it.
    await driver.executeScript(`
      window.__toasts = [];
      new MutationObserver(() => {
        const t = document.querySelector(".import-toast")?.innerText.replace(/\\s+/g, " ").trim();
        if (t && t !== window.__toasts.at(-1)) window.__toasts.push(t);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await pick("apostila_de_biologia.pdf");
    // The learner lands on the home screen with the new material chosen.
    await driver.wait(
      async () => (await docsList()).length === 1 && !(await driver.findElements(By.css(".library"))).length,
      20000,
    );
    const [doc] = await docsList();
    assert.equal(doc.title, "apostila de biologia");
    assert.equal(doc.file_name, "apostila_de_biologia.pdf");
    assert.equal(doc.pages, 3);
    assert.deepEqual(doc.outline, [
      { title: "Capítulo 1: Fotossíntese", page: 1, depth: 0 },
      { title: "Capítulo 2: Respiração", page: 2, depth: 0 },
      { title: "2.1 Mitocôndrias", page: 3, depth: 1 },
    ]);
    const pages = await run(`return await window.__VARDEL__.invoke("doc_pages", { id: "${doc.id}", from: 1, to: 3 });`);
    assert.deepEqual(
      pages.map((p) => p.text),
      EXPECTED_PAGES,
    );
    const stored = await run(`const b = await window.__VARDEL__.invoke("doc_file", { id: "${doc.id}" });
       let s = ""; for (const x of b) s += String.fromCharCode(x); return btoa(s);`);
    assert.equal(stored, notes.toString("base64"));
    const toasts = await driver.executeScript("return window.__toasts");
    assert.equal(toasts[0], "Importando apostila_de_biologia.pdf Abrindo o arquivo…");
    assert.ok(toasts.includes("Importando apostila_de_biologia.pdf Lendo página 3 de 3"), JSON.stringify(toasts));
    assert.equal(await driver.executeScript("return document.querySelector('.import-toast')"), null);
  });

  it("lists it and reads it in the viewer: paging, the page field, zoom and keys", async () => {
    await openLibrary();
    await byText(
      "3 páginas · 2 capítulos no sumário · importado em " +
        (await driver.executeScript(
          "return new Intl.DateTimeFormat('pt-BR', { day: 'numeric', month: 'short' }).format(Date.now())",
        )),
    );
    await shots("library");
    await (await byText("apostila de biologia")).click();
    const viewer = await find(".viewer");
    await showsPage(1);
    assert.equal(await viewer.getAttribute("aria-label"), "apostila de biologia, página 1");
    // The page is drawn: the canvas holds more than the white of an empty page.
    const inked = await driver.executeScript(`
      const c = document.querySelector(".viewer-page");
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let dark = 0; for (let i = 0; i < d.length; i += 4) if (d[i] < 128) dark++;
      return dark;`);
    assert.ok(inked > 100, `only ${inked} dark pixels`);
    await shots("viewer");

    const prev = await find("button[title='Página anterior (←)']");
    assert.equal(await prev.isEnabled(), false);
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await showsPage(2);
    const field = await find("input[aria-label='Página']");
    await field.clear();
    await field.sendKeys("999", Key.ENTER);
    await showsPage(3);
    assert.equal(await field.getAttribute("value"), "3");
    assert.equal(await (await find("button[title='Próxima página (→)']")).isEnabled(), false);
    await field.clear();
    await field.sendKeys("abc", Key.ENTER);
    assert.equal(await field.getAttribute("value"), "3");

    const zoomIn = await find("button[aria-label='Aumentar']");
    const width = async () =>
      driver.executeScript("return document.querySelector('.viewer-page').getBoundingClientRect().width");
    const before = await width();
    await zoomIn.click();
    await byText("125%");
    await driver.wait(async () => (await width()) > before * 1.2, 10000);
    await (await find("button[aria-label='Diminuir']")).click();
    await (await find("button[aria-label='Diminuir']")).click();
    await byText("75%");
    assert.equal(await (await find("button[aria-label='Diminuir']")).isEnabled(), false);

    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css(".viewer"))).length === 0, 10000);
  });

  it("holds the keyboard in the viewer and gives it back to the title that opened it", async () => {
    await openLibrary();
    const title = await byText("apostila de biologia");
    await driver.executeScript("arguments[0].focus()", title);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await find(".viewer");
    await showsPage(1);
    assert.deepEqual(await focusOutside(driver, ".viewer"), []);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css(".viewer"))).length === 0, 10000);
    assert.equal(await driver.executeScript("return document.activeElement === arguments[0]", title), true);
  });

  it("opens the page a tutor reply cites", async () => {
    const [doc] = await docsList();
    await run(`const v = window.__VARDEL__;
       const s = await v.invoke("session_create", { title: "Células", goal: "células", mode: "teach", docId: "${doc.id}" });
       await v.invoke("message_add", { sessionId: s.id, role: "assistant", body: { text: "A respiração está na p. 2 da apostila." } });`);
    await reloadPage(driver);
    await (await byText("Células")).click();
    await (await find("button.cite[data-page='2']")).click();
    await find(".viewer");
    await showsPage(2);
    await (await find("button[aria-label='Fechar'].viewer-close")).click();
  });

  it("imports a PDF dropped on the window", async () => {
    await openLibrary();
    const bytes = readFileSync(join(files, "solto.pdf")).toString("base64");
    // A drag from the desktop, as the page receives it: enter over some element, then drop.
    await driver.executeScript(
      `
      const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], "solto.pdf", { type: "application/pdf" }));
      window.__drop = data;
      document.querySelector(".library-head").dispatchEvent(new DragEvent("dragenter", { bubbles: true, cancelable: true, dataTransfer: data }));`,
      bytes,
    );
    await byText("Solte para importar");
    await shots("library-drop");
    await driver.executeScript(`
      document.querySelector(".library-head").dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: window.__drop }));`);
    await driver.wait(async () => (await docsList()).some((d) => d.title === "Um PDF solto"), 20000);
    assert.equal((await driver.findElements(By.css(".drop-overlay"))).length, 0);
  });

  it("says a picture-only PDF has almost no text", async () => {
    await openLibrary();
    await pick("escaneado.pdf");
    await driver.wait(async () => (await docsList()).some((d) => d.title === "Digitalização"), 20000);
    await openLibrary();
    await byText("Quase sem texto: parece um PDF escaneado, então o tutor não consegue ler o conteúdo.");
    await shots("library-list");
  });

  for (const [file, message] of [
    ["quebrado.pdf", "Invalid PDF structure."],
    ["protegido.pdf", "No password given"],
    ["vazio.pdf", "Quase sem texto: parece um PDF escaneado, então o tutor não consegue ler o conteúdo."],
  ]) {
    it(`refuses ${file} and keeps nothing of it`, async () => {
      const count = (await docsList()).length;
      await openLibrary();
      await pick(file);
      await byText(`Não consegui ler ${file}: ${message}`);
      if (file === "quebrado.pdf") await shots("library-import-error");
      assert.equal((await docsList()).length, count);
      await (await find(".import-toast button")).click();
      await driver.wait(async () => (await driver.findElements(By.css(".import-toast"))).length === 0, 10000);
    });
  }

  it("takes a document out again when its file cannot be stored", async () => {
    const count = (await docsList()).length;
    // The documents folder turns into a plain file: every write into it fails.
    const docsDir = join(home.home, ".local/share/app.vardel.desktop/docs");
    renameSync(docsDir, docsDir + ".away");
    writeFileSync(docsDir, "");
    try {
      await openLibrary();
      await pick("sem_espaco.pdf");
      const toast = await find(".import-toast.failed");
      assert.match(
        await driver.executeScript("return arguments[0].textContent", toast),
        /^Não consegui ler sem_espaco\.pdf: \S/,
      );
      assert.equal((await docsList()).length, count);
    } finally {
      rmSync(docsDir);
      renameSync(docsDir + ".away", docsDir);
    }
    await (await find(".import-toast button")).click();
  });

  it("renames and deletes a document", async () => {
    await openLibrary();
    const title = await byText("Um PDF solto");
    await driver.actions().doubleClick(title).perform();
    const field = await find("input.library-rename");
    // The field opens focused with its text selected: typing replaces it.
    await driver.wait(async () => driver.executeScript("return document.activeElement === arguments[0]", field), 5000);
    await driver.actions().sendKeys("Folha avulsa", Key.ENTER).perform();
    await byText("Folha avulsa");
    assert.equal((await driver.findElements(By.css(".viewer"))).length, 0);

    const remove = await find("button[aria-label='Apagar Folha avulsa']");
    await remove.click();
    await driver.wait(async () => (await remove.getText()) === "Apagar?", 5000);
    // Escape takes the armed button back; the document stays.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await remove.getAttribute("title")) === "Apagar da biblioteca", 5000, "disarmed");
    assert.equal(await remove.getText(), "");
    await remove.click();
    await driver.wait(async () => (await remove.getText()) === "Apagar?", 5000);
    await remove.click();
    await driver.wait(async () => !(await docsList()).some((d) => d.title === "Folha avulsa"), 10000);
    await driver.wait(
      async () => (await driver.findElements(By.css("button[aria-label='Apagar Folha avulsa']"))).length === 0,
      10000,
    );
  });
});
