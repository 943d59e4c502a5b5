// The quick search in the real window with 100,000 stored messages in 1,000 sessions: from the
// key press that completes the query to the end of the frame that paints its results, for a
// rare word, the most common word and one letter. Each figure is given with and without the
// typing pause the search waits for, beside a floor measured in the same run: the native
// `search` command alone, invoked from the page for the same text. Each figure is split into
// the key press to its input event, the pause to the search request, the answer, building the
// menu, its style and layout (forced as soon as the menu is built), the wait for the next frame
// and that frame's painting. Beside them, what any change costs: one word in the top bar
// changed, to the end of the frame that paints it. The page's clock counts whole milliseconds.
// Run by window.sh.
//
// The messages go straight into the database (the search index with them, holding what
// message_add indexes for a plain-text message) before the app starts: through the page's
// commands they would take half an hour.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { join } from "node:path";
import { By, Key } from "../tests/e2e/harness.mjs";
import { AFTER_FRAME, dataDir, ms, ratio, spread, startApp } from "./window.mjs";

const SESSIONS = Number(process.env.SESSIONS ?? 1000);
const MESSAGES = Number(process.env.MESSAGES ?? 100_000);
const ROUNDS = Number(process.env.ROUNDS ?? 7);
/** The quiet time the quick search waits after the last change before it searches. */
const PAUSE_MS = 90;

/**
 * A fixed vocabulary of 20,000 words (a few real Portuguese ones first, then made of
 * syllables), drawn with a Zipf-like skew: rank = N^u - 1 for a uniform u, so that the first
 * words are in most messages and most words in few.
 */
function corpus(seed) {
  let state = seed >>> 0;
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const words = ["fotossíntese", "clorofila", "mitocôndria", "célula", "energia", "reação"];
  const syllables = [
    "ba",
    "ce",
    "di",
    "fo",
    "gu",
    "la",
    "me",
    "ni",
    "po",
    "qua",
    "re",
    "sa",
    "te",
    "vi",
    "xo",
    "ção",
    "ões",
    "ém",
    "ár",
    "ul",
  ];
  const seen = new Set(words);
  while (words.length < 20000) {
    let w = "";
    for (let n = 2 + Math.floor(random() * 3); n > 0; n--) w += syllables[Math.floor(random() * syllables.length)];
    if (!seen.has(w)) (seen.add(w), words.push(w));
  }
  const text = (length) => {
    let out = "";
    while (out.length < length) {
      const rank = Math.floor(Math.pow(words.length, random())) - 1;
      out += (out ? " " : "") + words[rank];
    }
    return out;
  };
  return { words, text };
}

const sql = (text) => `'${text.replaceAll("'", "''")}'`;

/** Runs `statements` (an iterable of SQL texts) through the sqlite3 shell in one transaction. */
async function fill(db, statements) {
  const shell = spawn("sqlite3", ["-bail", db], { stdio: ["pipe", "inherit", "inherit"] });
  const exited = once(shell, "exit");
  const write = async (text) => {
    if (!shell.stdin.write(text)) await once(shell.stdin, "drain");
  };
  await write("BEGIN;\n");
  for (const s of statements) await write(s);
  await write("COMMIT;\n");
  shell.stdin.end();
  const [code] = await exited;
  if (code !== 0) throw new Error(`sqlite3 ended with ${code}`);
}

/** The sessions and messages, in statements of 1,000 rows; user and tutor turns alternate. */
function* library({ text }) {
  const start = Date.now() - MESSAGES * 60_000;
  const rows = [];
  const flush = function* (head) {
    if (rows.length) yield `${head} VALUES ${rows.join(",\n")};\n`;
    rows.length = 0;
  };
  for (let i = 0; i < SESSIONS; i++) {
    const at = start + (MESSAGES - SESSIONS + i) * 60_000;
    rows.push(`(${sql(`s${i}`)}, ${sql(text(25))}, ${sql(text(60))}, 'teach', 'teach', ${at}, ${at})`);
    if (rows.length === 1000)
      yield* flush("INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at)");
  }
  yield* flush("INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at)");
  const index = [];
  for (let i = 0; i < MESSAGES; i++) {
    const body = text(300);
    rows.push(
      `(${sql(`m${i}`)}, ${sql(`s${i % SESSIONS}`)}, '${i % 2 ? "assistant" : "user"}', ${sql(JSON.stringify({ text: body }))}, ${start + i * 60_000})`,
    );
    index.push(`(${sql(body)}, ${sql(`m${i}`)})`);
    if (rows.length === 1000) {
      yield* flush("INSERT INTO messages(id, session_id, role, body, created_at)");
      yield `INSERT INTO msg_fts(text, msg_id) VALUES ${index.join(",\n")};\n`;
      index.length = 0;
    }
  }
  yield* flush("INSERT INTO messages(id, session_id, role, body, created_at)");
  if (index.length) yield `INSERT INTO msg_fts(text, msg_id) VALUES ${index.join(",\n")};\n`;
}

const words = corpus(2026);
// Typed without accents, as most people type; the search folds them away.
const plain = (w) => w.normalize("NFKD").replace(/\p{M}/gu, "");
// A word of middle rank and of at least ten letters (shorter ones are prefixes of many others).
const rare = words.words.slice(4000).find((w) => w.length >= 10 && w === plain(w));
const CASES = [
  ["rare word", rare],
  ["most common word", plain(words.words[0])],
  ["one letter", "b"],
];

let counts;
const app = await startApp("vardel-bench-search-", {
  prepare: async (home) => {
    const dir = dataDir(home);
    // The real setup step makes the database and its tables.
    const setup = spawnSync(process.env.VARDEL_CMD, ["--memory-secrets", dir], { input: "", encoding: "utf8" });
    if (setup.status !== 0) throw new Error(`vardel-cmd: ${setup.stderr}`);
    const db = join(dir, "vardel.db");
    const t = performance.now();
    await fill(db, library(words));
    console.log(
      `stored ${MESSAGES} messages in ${SESSIONS} sessions in ${((performance.now() - t) / 1000).toFixed(1)} s`,
    );
    counts = CASES.map(([, text]) => {
      const q = spawnSync("sqlite3", [db, `SELECT count(*) FROM msg_fts WHERE msg_fts MATCH '"${text}"*'`], {
        encoding: "utf8",
      });
      return Number(q.stdout.trim());
    });
  },
});
const { driver, run } = app;
try {
  await driver.wait(async () => (await driver.findElements(By.id("quick-search"))).length, 20000);
  // Each key press, and each search request the page sends with the times it went and came back.
  await driver.executeScript(`
    const log = { keys: [], inputs: [], searches: [] };
    window.__qs = log;
    addEventListener("keydown", () => log.keys.push(performance.now()), true);
    addEventListener("input", () => log.inputs.push(performance.now()), true);
    const url = window.__VARDEL_IPC__.ipc + "search";
    const send = window.fetch.bind(window);
    window.fetch = (input, init) => {
      if (String(input) !== url) return send(input, init);
      const entry = { sent: performance.now(), answered: NaN };
      log.searches.push(entry);
      const answer = send(input, init);
      answer.then(() => { entry.answered = performance.now(); }, () => {});
      return answer;
    };
    // Resolves at the end of the frame that paints the results for \`query\`: the menu ends with
    // the tutor item for it and no longer says it is searching.
    window.__qsWatch = (query) => {
      log.keys = [];
      log.inputs = [];
      log.searches = [];
      const tutor = "Aprender sobre \\u201c" + query + "\\u201d";
      const ready = () => {
        const list = document.querySelector(".qs-list");
        if (!list || list.querySelector(".qs-status")?.textContent.startsWith("Procurando")) return false;
        return [...list.querySelectorAll(".qs-title")].some((t) => t.textContent === tutor);
      };
      const shown = () => {
        const groups = {};
        let group = "";
        for (const el of document.querySelectorAll(".qs-list > *")) {
          if (el.matches(".qs-group")) group = el.textContent;
          else if (el.matches(".qs-item")) groups[group] = (groups[group] ?? 0) + 1;
        }
        return groups;
      };
      log.result = new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          if (!ready()) return;
          seen.disconnect();
          const inDom = performance.now();
          document.documentElement.offsetHeight;
          const laid = performance.now();
          requestAnimationFrame(() => {
            const frame = performance.now();
            const c = new MessageChannel();
            c.port1.onmessage = () => resolve({ inDom, laid, frame, painted: performance.now(), keys: log.keys, inputs: log.inputs, searches: log.searches, shown: shown() });
            c.port2.postMessage(0);
          });
        });
        seen.observe(document.body, { subtree: true, childList: true, characterData: true });
      });
    };`);
  const field = () => driver.findElement(By.id("quick-search"));

  /** Ctrl+K, the field emptied, then `query` typed; the times of that search in ms. */
  const searchInWindow = async (query) => {
    await driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    await driver.wait(async () => driver.executeScript(`return document.activeElement?.id === "quick-search"`), 5000);
    await field().sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await driver.wait(
      async () =>
        driver.executeScript(
          `return [...document.querySelectorAll(".qs-group")].some((g) => g.textContent === "Recentes")`,
        ),
      5000,
    );
    await run(`await ${AFTER_FRAME}; await ${AFTER_FRAME};`);
    await driver.executeScript("window.__qsWatch(arguments[0])", query);
    await field().sendKeys(query);
    const r = await run("return await window.__qs.result");
    await field().sendKeys(Key.ESCAPE);
    await driver.wait(async () => driver.executeScript(`return !document.querySelector(".qs-menu")`), 5000);
    const key = r.keys.at(-1);
    const search = r.searches.at(-1);
    return {
      total: r.painted - key,
      input: r.inputs.at(-1) - key,
      pause: search.sent - r.inputs.at(-1),
      answer: search.answered - search.sent,
      building: r.inDom - search.answered,
      painting: r.painted - r.inDom,
      layout: r.laid - r.inDom,
      wait: r.frame - r.laid,
      paint: r.painted - r.frame,
      typing: r.keys.at(-1) - r.keys[0],
      stray: r.searches.length - 1,
      shown: r.shown,
    };
  };
  const nativeSearch = (query) =>
    run(
      `const t = performance.now(); await window.__VARDEL__.invoke("search", { text: ${JSON.stringify(query)} }); return performance.now() - t;`,
    );

  // Unmeasured: the first searches read the index from the disk.
  for (const [, query] of CASES) {
    await searchInWindow(query);
    await nativeSearch(query);
  }
  // What any change to the page costs: one word in the top bar changed (and changed back in
  // the next round), from the change to the end of the frame that paints it. The change comes
  // when the driver's call does, at no set point between two frames, as a search's answer does.
  const anyChange = () =>
    run(`
      const kbd = document.querySelector(".quick-search kbd");
      const t = performance.now();
      kbd.textContent = kbd.textContent === "Ctrl K" ? "Ctrl  K" : "Ctrl K";
      await ${AFTER_FRAME};
      return performance.now() - t;`);
  const results = CASES.map(() => ({ window: [], floor: [] }));
  const changes = [];
  for (let r = 0; r < ROUNDS; r++) {
    for (const [i, [, query]] of CASES.entries()) {
      // The other queries' searches leave other pages of the index in the database's cache:
      // one search for this query first, so that the window and the floor both find its pages
      // there, as a learner's searches while typing would.
      await nativeSearch(query);
      results[i].window.push(await searchInWindow(query));
      results[i].floor.push(await nativeSearch(query));
      changes.push(await anyChange());
    }
  }

  const median = (list, key) => spread(list.map((x) => x[key])).median;
  console.log(
    `quick search with ${MESSAGES} stored messages in ${SESSIONS} sessions, from the key press to the frame that paints the results (median of ${ROUNDS}):`,
  );
  for (const [i, [name, query]] of CASES.entries()) {
    const w = results[i].window;
    const floor = spread(results[i].floor).median;
    const [total, input, pause, answer, building, painting, layout, wait, paint, typing] = [
      "total",
      "input",
      "pause",
      "answer",
      "building",
      "painting",
      "layout",
      "wait",
      "paint",
      "typing",
    ].map((k) => median(w, k));
    const bare = total - PAUSE_MS;
    const stray = w.reduce((n, x) => n + x.stray, 0);
    const shown = Object.entries(w.at(-1).shown)
      .map(([g, n]) => `${n} ${g}`)
      .join(", ");
    console.log(`  ${name} "${query}" (in ${counts[i]} messages; shown: ${shown}):`);
    console.log(
      `    key press to results painted: ${ms(total)}, ${ratio(total, floor)} the floor; without the ${PAUSE_MS} ms pause ${ms(bare)}, ${ratio(bare, floor)} the floor`,
    );
    console.log(
      `    of which: key press to input ${ms(input)}, input to search sent ${ms(pause)} (the pause and ${ms(pause - PAUSE_MS)} more),`,
    );
    console.log(
      `    the search's answer ${ms(answer)}, reading it and building the menu ${ms(building)}, style, layout and paint ${ms(painting)}`,
    );
    console.log(
      `    (style and layout ${ms(layout)}, the wait for the next frame ${ms(wait)}, that frame's painting ${ms(paint)})`,
    );
    console.log(`    floor, the native search alone from the page: ${ms(floor)}`);
    if (query.length > 1)
      console.log(`    (typed in ${ms(typing)} from first to last key; searches for a part of the word: ${stray})`);
  }
  console.log(
    `  any change to the page, to the end of the frame that paints it (median of ${changes.length}): ${ms(spread(changes).median)}`,
  );
} finally {
  await app.stop();
}
