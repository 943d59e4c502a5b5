import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), invokeRaw: vi.fn(), invokePlugin: vi.fn(), Channel: class {} }));

import {
  CHECK_FAILED,
  createUpdates,
  INSTALL_FAILED,
  type DownloadEvent,
  type FoundUpdate,
  type Updater,
} from "./updates";

const HOUR = 3_600_000;

/** A shell updater whose answers the test sets; the download runs until the test ends it. */
function fakeUpdater() {
  const calls: string[] = [];
  let offer: FoundUpdate | null = null;
  let checkFails = false;
  let finishDownload: ((error?: string) => void) | undefined;
  let emit: (e: DownloadEvent) => void = () => {};
  const updater: Updater = {
    check: vi.fn(async (timeout: number) => {
      calls.push(`check ${timeout}`);
      if (checkFails) throw "update transfer failed: Could not connect";
      return offer;
    }),
    download: vi.fn((rid: number, onEvent: (e: DownloadEvent) => void) => {
      calls.push(`download ${rid}`);
      emit = onEvent;
      return new Promise((resolve, reject) => {
        finishDownload = (error) => (error ? reject(error) : resolve(null));
      });
    }),
    install: vi.fn(async (rid: number) => void calls.push(`install ${rid}`)),
    restart: vi.fn(async () => void calls.push("restart")),
    version: vi.fn(async () => "0.1.0"),
  };
  return {
    updater,
    calls,
    offer: (o: FoundUpdate | null) => void (offer = o),
    failChecks: (on: boolean) => void (checkFails = on),
    emit: (e: DownloadEvent) => emit(e),
    finish: (error?: string) => finishDownload?.(error),
  };
}

describe("update checks", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("checks after 8 s and every 6 hours, follows a download, and stops checking once ready", async () => {
    vi.setSystemTime(new Date(2026, 11, 17, 10, 0));
    const f = fakeUpdater();
    const u = createUpdates(f.updater);
    const stop = u.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(u.appVersion()).toBe("0.1.0");
    await vi.advanceTimersByTimeAsync(7999);
    expect(f.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls).toEqual(["check 30000"]);
    expect(u.state()).toEqual({ phase: "current", at: new Date(2026, 11, 17, 10, 0, 8).getTime() });

    f.offer({ rid: 7, version: "0.2.0" });
    await vi.advanceTimersByTimeAsync(6 * HOUR);
    expect(f.calls).toEqual(["check 30000", "check 30000", "download 7"]);
    expect(u.state()).toEqual({ phase: "downloading", version: "0.2.0", got: 0 });
    f.emit({ event: "Started", data: { contentLength: 1000 } });
    f.emit({ event: "Progress", data: { chunkLength: 300 } });
    f.emit({ event: "Progress", data: { chunkLength: 200 } });
    expect(u.state()).toEqual({ phase: "downloading", version: "0.2.0", got: 500, total: 1000 });
    // A check while the download runs does nothing.
    await u.check();
    expect(f.calls.filter((c) => c.startsWith("check"))).toHaveLength(2);
    f.finish();
    await vi.advanceTimersByTimeAsync(0);
    // A progress event that trails the answer leaves it ready.
    f.emit({ event: "Progress", data: { chunkLength: 500 } });
    expect(u.state()).toEqual({ phase: "ready", version: "0.2.0" });
    await vi.advanceTimersByTimeAsync(3 * 6 * HOUR);
    expect(f.calls.filter((c) => c.startsWith("check"))).toHaveLength(2);

    await u.install();
    expect(f.calls.slice(-2)).toEqual(["install 7", "restart"]);
    stop();
  });

  it("ends a broken download or a refused signature in the error state, and never installs", async () => {
    const f = fakeUpdater();
    const u = createUpdates(f.updater);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    f.offer({ rid: 1, version: "0.2.0" });
    const checking = u.check();
    await vi.advanceTimersByTimeAsync(0);
    f.finish("update signature does not match the archive");
    await checking;
    expect(u.state()).toEqual({ phase: "error", message: CHECK_FAILED });
    expect(String(log.mock.calls[0][0])).toContain("update");
    await u.install();
    expect(f.updater.install).not.toHaveBeenCalled();
    expect(u.state().phase).toBe("error");
    log.mockRestore();
  });

  it("runs the next check after a failed one", async () => {
    const f = fakeUpdater();
    const u = createUpdates(f.updater);
    vi.spyOn(console, "error").mockImplementation(() => {});
    f.failChecks(true);
    await u.check();
    expect(u.state()).toEqual({ phase: "error", message: CHECK_FAILED });
    f.failChecks(false);
    await u.check();
    expect(u.state().phase).toBe("current");
  });

  it("shows the install failure and keeps the update for another try", async () => {
    const f = fakeUpdater();
    const u = createUpdates(f.updater);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    f.offer({ rid: 3, version: "0.2.0" });
    const checking = u.check();
    await vi.advanceTimersByTimeAsync(0);
    f.finish();
    await checking;
    (f.updater.install as ReturnType<typeof vi.fn>).mockRejectedValueOnce("the install folder cannot be written");
    const installing = u.install();
    expect(u.state()).toEqual({ phase: "installing", version: "0.2.0" });
    await installing;
    expect(u.state()).toEqual({ phase: "error", message: INSTALL_FAILED });
    expect(String(log.mock.calls.at(-1)?.[0])).toContain("install");
    expect(f.updater.restart).not.toHaveBeenCalled();
    await u.install();
    expect(f.updater.restart).toHaveBeenCalledOnce();
  });

  it("leaves the version empty when the shell cannot tell it", async () => {
    const f = fakeUpdater();
    (f.updater.version as ReturnType<typeof vi.fn>).mockRejectedValueOnce("app.version not allowed");
    const u = createUpdates(f.updater);
    u.start()();
    await vi.advanceTimersByTimeAsync(0);
    expect(u.appVersion()).toBe("");
  });
});
