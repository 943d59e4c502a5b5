// The harness itself: a test file that leaves an app behind which no longer answers (its test
// failed before stopping it, say) still ends, and takes the app with it, so that the test runner
// is never kept waiting on it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { descendants, stillRunning } from "./harness.mjs";

const dir = mkdtempSync(join(tmpdir(), "vardel-harness-"));
after(() => rmSync(dir, { recursive: true, force: true }));

describe("the harness", () => {
  it("ends an app that no longer answers when its test file ends without stopping it", async () => {
    const file = join(dir, "left.test.mjs");
    writeFileSync(
      file,
      `import { test } from "node:test";
       import { makeHome, startApp } from ${JSON.stringify(new URL("./harness.mjs", import.meta.url).href)};
       test("leaves its app stopped", async () => {
         const app = await startApp(makeHome("vardel-left-"));
         const processes = app.processes();
         // The app and its page answer nothing any more, and the file never stops them.
         for (const p of processes)
           if (p.comm === "vardel" || p.comm.startsWith("WebKitWebProces")) process.kill(p.pid, "SIGSTOP");
         console.log("processes " + JSON.stringify(processes));
       });`,
    );
    // A runner of its own, as run.sh starts one (not a file of this one's).
    const { NODE_TEST_CONTEXT: _, ...env } = process.env;
    const runner = spawn(process.execPath, ["--test", file], { env, stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    runner.stdout.on("data", (d) => (output += d));
    let timer;
    const ended = await Promise.race([
      new Promise((resolve) => runner.once("close", (code) => resolve({ code }))),
      new Promise((resolve) => {
        timer = setTimeout(() => resolve(null), 90000);
      }),
    ]);
    clearTimeout(timer);
    if (!ended) {
      // What it waits on goes too, so that this file still ends.
      for (const p of [{ pid: runner.pid }, ...descendants(runner.pid)]) process.kill(p.pid, "SIGKILL");
    }
    assert.ok(ended, `the runner was kept waiting:\n${output}`);
    assert.equal(ended.code, 0, output);
    const listed = /processes (\[.*\])/.exec(output);
    assert.ok(listed, output);
    const processes = JSON.parse(listed[1]);
    assert.ok(
      processes.some((p) => p.comm === "vardel"),
      output,
    );
    assert.deepEqual(stillRunning(processes), [], "processes of the app still running");
  });
});
