// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), invokeRaw: vi.fn(), Channel: class {} }));
vi.mock("../bridge", () => bridge);
const math = vi.hoisted(() => ({ loadMath: vi.fn(async () => {}) }));
vi.mock("../components/message/typesetter", () => math);
const sessionScreen = vi.hoisted(() => vi.fn());
vi.mock("../screens/session", () => (sessionScreen(), { default: () => null }));

import { rootTasks, startUp } from "./startup";

describe("start-up", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    bridge.invoke.mockReset().mockImplementation(async (name: string) => (name.endsWith("_list") ? [] : null));
  });
  afterEach(() => vi.useRealTimers());

  it("asks for the settings, then the account, then the lists; then the documents; math and the session screen after 1.5 s", async () => {
    const order: string[] = [];
    bridge.invoke.mockImplementation(async (name: string) => {
      order.push(name);
      return name.endsWith("_list") ? [] : null;
    });
    rootTasks.reminders = () => void order.push("reminders");
    rootTasks.drop = () => {
      order.push("drop");
      return () => order.push("drop removed");
    };
    const stop = startUp();
    await vi.advanceTimersByTimeAsync(0);
    expect(order.slice(0, 2)).toEqual(["settings_get", "account_get"]);
    expect(new Set(order.slice(2, 7))).toEqual(
      new Set(["sessions_list", "graph_get", "usage_summary", "review_stats", "activity"]),
    );
    expect(order.slice(7)).toEqual(["reminders", "docs_list", "drop"]);
    await vi.advanceTimersByTimeAsync(1499);
    expect(math.loadMath).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(math.loadMath).toHaveBeenCalledOnce();
    expect(sessionScreen).toHaveBeenCalledOnce();
    stop();
    expect(order.at(-1)).toBe("drop removed");
    expect(document.documentElement.style.getPropertyValue("--read-w")).toBe("720px");
  });
});
