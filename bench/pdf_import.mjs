// Importing a 300-page text PDF in the real window, through the library's file picker:
// pages per second from the first progress report to the end, and the peak memory of the
// web process. Run by pdf_import.sh, which prepares the same setting as the end-to-end tests.
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, inPage, launch, makeHome, signUp, startDriver, startServer } from "../tests/e2e/harness.mjs";
import { makePdf, textPage } from "../tests/e2e/pdf.mjs";

const PAGES = Number(process.env.PAGES ?? 300);
const line = (p, l) =>
  `Página ${p}, linha ${l}: a fotossíntese converte luz em energia química nos cloroplastos das fo-`;
const book = makePdf({
  title: "Livro de referência",
  pages: Array.from({ length: PAGES }, (_, p) =>
    textPage(Array.from({ length: 6 }, (_, k) => Array.from({ length: 6 }, (_, l) => line(p + 1, k * 6 + l)))),
  ),
  outline: Array.from({ length: 30 }, (_, i) => ({ title: `Capítulo ${i + 1}`, page: i * 10 + 1 })),
});

/** Peak resident memory (kB) of the web processes whose home is ours. */
function webProcessPeak(home) {
  let peak = 0;
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!cmd.includes("WebKitWebProcess")) continue;
      if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (hwm) peak = Math.max(peak, Number(hwm[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  return peak;
}

const home = makeHome("vardel-bench-");
const file = join(home.home, "livro.pdf");
writeFileSync(file, book);
const server = await startServer(join(home.home, "server"));
const { url, proc } = await startDriver(home, { VARDEL_SERVER: server.url });
const driver = await launch(url);
try {
  const run = async (body) => {
    const r = await inPage(driver, body);
    if (r.error) throw new Error(r.error);
    return r.value;
  };
  await signUp(driver, "bench@example.org");
  await driver.wait(
    async () => (await driver.findElements(By.css("button[aria-label='Biblioteca de PDFs']"))).length,
    20000,
  );
  await (await driver.findElement(By.css("button[aria-label='Biblioteca de PDFs']"))).click();
  const before = webProcessPeak(home.home);
  await driver.executeScript(`
    window.__bench = {};
    new MutationObserver(() => {
      const text = document.querySelector(".import-toast")?.textContent ?? "";
      if (text.includes("Lendo página 1 de") && !window.__bench.first) window.__bench.first = performance.now();
      if (text.includes("Lendo página ${PAGES} de ${PAGES}") && !window.__bench.read) window.__bench.read = performance.now();
      if (window.__bench.first && !text) window.__bench.done = performance.now();
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  const start = Date.now();
  await (
    await driver.wait(
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Importar PDF']")))[0],
      20000,
    )
  ).click();
  await (await driver.wait(async () => (await driver.findElements(By.css("#pdf-picker")))[0], 20000)).sendKeys(file);
  await driver.wait(async () => driver.executeScript("return !!window.__bench.done"), 600000);
  const wall = (Date.now() - start) / 1000;
  const { first, read, done } = await driver.executeScript("return window.__bench");
  const [doc] = await run(`return await window.__VARDEL__.invoke("docs_list");`);
  if (doc?.pages !== PAGES) throw new Error(`imported ${doc?.pages} pages`);
  const peak = webProcessPeak(home.home);
  const seconds = (done - first) / 1000;
  console.log(`pdf import: ${PAGES} pages, ${(book.length / 1024).toFixed(0)} KiB, ${doc.chars} characters`);
  console.log(`  reading and storing: ${seconds.toFixed(2)} s, ${(PAGES / seconds).toFixed(1)} pages/s`);
  console.log(
    `    text of the pages: ${((read - first) / 1000).toFixed(2)} s; storing, upload and list: ${((done - read) / 1000).toFixed(2)} s`,
  );
  console.log(`  from the choice to the end (library load included): ${wall.toFixed(2)} s`);
  console.log(`  web process peak memory: ${(peak / 1024).toFixed(1)} MiB (${(before / 1024).toFixed(1)} MiB before)`);
} finally {
  await driver.quit().catch(() => {});
  proc.kill();
  server.stop();
}
