// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => {
  class FakeChannel {
    static made: FakeChannel[] = [];
    released = false;
    constructor(public onmessage: (m: unknown) => void) {
      FakeChannel.made.push(this);
    }
    release() {
      this.released = true;
    }
  }
  return { invoke: vi.fn(), invokeRaw: vi.fn(), Channel: FakeChannel };
});
vi.mock("../bridge", () => bridge);

import * as cmd from "./commands";
import type { ChatRequest, StreamEvent } from "./commands";

const lastChannel = () => bridge.Channel.made[bridge.Channel.made.length - 1];
const send = (...events: StreamEvent[]) => events.forEach((e) => lastChannel().onmessage(e));

beforeEach(() => {
  bridge.invoke.mockReset().mockResolvedValue(null);
  bridge.invokeRaw.mockReset().mockResolvedValue(null);
  bridge.Channel.made = [];
});

describe("bindings", () => {
  // Keys and their order are what the native decoder reads; defaults fill what callers leave out.
  it.each<[string, () => unknown, string, Record<string, unknown>]>([
    [
      "usage without cache counts",
      () => cmd.usageAdd("s1", "m", { input: 10, output: 5 }),
      "usage_add",
      { sessionId: "s1", model: "m", input: 10, output: 5, cacheRead: 0, cacheWrite: 0 },
    ],
    [
      "usage with cache counts",
      () => cmd.usageAdd(null, "m", { input: 1, output: 2, cache_read: 3, cache_write: 4 }),
      "usage_add",
      { sessionId: null, model: "m", input: 1, output: 2, cacheRead: 3, cacheWrite: 4 },
    ],
    [
      "verify without password",
      () => cmd.accountVerify("a@b.c", "123456"),
      "account_verify",
      { email: "a@b.c", code: "123456", password: null },
    ],
    [
      "verify with password",
      () => cmd.accountVerify("a@b.c", "123456", "segredo1"),
      "account_verify",
      { email: "a@b.c", code: "123456", password: "segredo1" },
    ],
    [
      "session without document",
      () => cmd.sessionCreate("T", "G", "teach"),
      "session_create",
      { title: "T", goal: "G", mode: "teach", docId: null },
    ],
    ["due cards", () => cmd.reviewsDue(99), "reviews_due", { until: 99, limit: 50 }],
    ["document search", () => cmd.docSearch("d", "x"), "doc_search", { id: "d", text: "x", limit: 6 }],
    ["totals only", () => cmd.usageSummary(null), "usage_summary", { sessionId: null }],
    ["review stats", () => cmd.reviewStats(2, 1), "review_stats", { until: 2, dayStart: 1 }],
    [
      "activity",
      () => cmd.activity(180, "2026-12-17", "2026-08-13"),
      "activity",
      { offsetMin: 180, today: "2026-12-17", since: "2026-08-13" },
    ],
    [
      "message",
      () => cmd.messageAdd("s", "user", { text: "oi" }),
      "message_add",
      { sessionId: "s", role: "user", body: { text: "oi" } },
    ],
    ["graph upsert", () => cmd.graphUpsert("s", [], []), "graph_upsert", { sessionId: "s", nodes: [], edges: [] }],
    ["pages", () => cmd.docPages("d", 3, 4), "doc_pages", { id: "d", from: 3, to: 4 }],
    ["no arguments", () => cmd.settingsGet(), "settings_get", {}],
  ])("%s", async (_, call, name, args) => {
    await call();
    const [sentName, sentArgs] = bridge.invoke.mock.calls[0];
    expect(sentName).toBe(name);
    expect(sentArgs ?? {}).toEqual(args);
    expect(Object.keys(sentArgs ?? {})).toEqual(Object.keys(args));
  });

  it("sends the PDF as the raw body with the id in a header", async () => {
    const bytes = new Uint8Array([37, 80, 68, 70]);
    await cmd.docFilePut("doc-1", bytes);
    expect(bridge.invokeRaw).toHaveBeenCalledWith("doc_file_put", bytes, { "x-doc-id": "doc-1" });
  });

  it("hands channel messages to the caller's handler", async () => {
    const got: number[] = [];
    await cmd.dictationDownload("small", (n) => got.push(n));
    const [, args] = bridge.invoke.mock.calls[0];
    expect(Object.keys(args)).toEqual(["id", "onProgress"]);
    expect(args.onProgress).toBe(lastChannel());
    lastChannel().onmessage(10);
    lastChannel().onmessage(20);
    expect(got).toEqual([10, 20]);
  });

  it("reads a stored plan member by member: numbers as text, what is no text left out", async () => {
    const stored = {
      goal: ["g"],
      nodes: [
        { id: "a", label: 5, status: "todo", deps: ["x", 7, { y: 1 }], notes: { deep: [[[]]] } },
        { id: 42, status: "todo" },
        { id: ["c"], label: "C" },
        { id: "b", label: { t: "B" }, status: ["done"], deps: "a" },
      ],
    };
    const session = { id: "s1", title: "T", plan: stored };
    const plan = {
      goal: "",
      nodes: [{ id: "a", label: "5", status: "todo", deps: ["x", "7"] }, { id: "42", status: "todo" }, { id: "b" }],
    };
    bridge.invoke.mockResolvedValueOnce({ session, messages: [] });
    expect((await cmd.sessionGet("s1")).session.plan).toEqual(plan);
    bridge.invoke.mockResolvedValueOnce([session, { ...session, plan: null }, { ...session, plan: [1] }]);
    expect((await cmd.sessionsList()).map((s) => s.plan)).toEqual([plan, null, null]);
  });

  it("rejects with the command's error text as it came", async () => {
    bridge.invoke.mockRejectedValueOnce("session not found");
    await expect(cmd.sessionGet("x")).rejects.toBe("session not found");
  });
});

describe("streamChat", () => {
  const request = (provider_id: string): ChatRequest => ({ provider_id, model: "m", messages: [] });
  let used: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    used = vi.fn();
    window.addEventListener(cmd.VARDEL_USED, used);
  });
  afterEach(() => window.removeEventListener(cmd.VARDEL_USED, used));

  it("creates the channel before the call and passes every event on", async () => {
    bridge.invoke.mockResolvedValueOnce("stream-1");
    const events: StreamEvent[] = [];
    const s = cmd.streamChat(request("vardel"), (e) => events.push(e));
    expect(bridge.invoke).toHaveBeenCalledWith("llm_stream", { request: request("vardel"), onEvent: lastChannel() });
    send({ type: "delta", text: "a" }, { type: "usage", input: 1, output: 2, cache_read: 0, cache_write: 0 });
    expect(used).not.toHaveBeenCalled();
    send({ type: "done" });
    expect(events.map((e) => e.type)).toEqual(["delta", "usage", "done"]);
    expect(used).toHaveBeenCalledOnce();
    await expect(s.id).resolves.toBe("stream-1");
  });

  it("raises vardel-used on an error through the server, never for another provider", () => {
    bridge.invoke.mockResolvedValue("id");
    cmd.streamChat(request("vardel"), () => {});
    send({ type: "error", message: "x" });
    expect(used).toHaveBeenCalledOnce();
    cmd.streamChat(request("openai"), () => {});
    send({ type: "delta", text: "a" }, { type: "done" });
    cmd.streamChat(request("openai"), () => {});
    send({ type: "error", message: "x" });
    expect(used).toHaveBeenCalledOnce();
  });

  it("turns a failed start into an error event", async () => {
    bridge.invoke.mockRejectedValueOnce("Entre na sua conta Vardel em Configurações para o tutor responder.");
    const events: StreamEvent[] = [];
    const s = cmd.streamChat(request("anthropic"), (e) => events.push(e));
    await expect(s.id).rejects.toBeDefined();
    await Promise.resolve();
    expect(lastChannel().released).toBe(true);
    expect(events).toEqual([
      { type: "error", message: "Entre na sua conta Vardel em Configurações para o tutor responder." },
    ]);
  });

  it("cancels once the id is known and swallows a failed cancellation", async () => {
    let giveId!: (id: string) => void;
    bridge.invoke.mockImplementationOnce(() => new Promise((r) => (giveId = r)));
    const s = cmd.streamChat(request("vardel"), () => {});
    const cancelled = s.cancel();
    await Promise.resolve();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    bridge.invoke.mockRejectedValueOnce("gone");
    giveId("stream-9");
    await expect(cancelled).resolves.toBeUndefined();
    expect(bridge.invoke).toHaveBeenLastCalledWith("llm_cancel", { streamId: "stream-9" });

    bridge.invoke.mockRejectedValueOnce("no start");
    await expect(cmd.streamChat(request("vardel"), () => {}).cancel()).resolves.toBeUndefined();
  });
});

describe("completeChat", () => {
  it("joins the deltas and keeps the last usage", async () => {
    bridge.invoke.mockResolvedValue("id");
    const done = cmd.completeChat({ provider_id: "vardel", model: "m", messages: [] });
    send(
      { type: "delta", text: "Olá, " },
      { type: "usage", input: 1, output: 1, cache_read: 0, cache_write: 0 },
      { type: "delta", text: "mundo" },
      { type: "usage", input: 7, output: 3, cache_read: 2, cache_write: 1 },
      { type: "done" },
    );
    await expect(done).resolves.toEqual({
      text: "Olá, mundo",
      usage: { input: 7, output: 3, cache_read: 2, cache_write: 1 },
    });
  });

  it("answers zero usage when none came, and rejects with an error's message", async () => {
    bridge.invoke.mockResolvedValue("id");
    const ok = cmd.completeChat({ provider_id: "vardel", model: "m", messages: [] });
    send({ type: "done" });
    await expect(ok).resolves.toEqual({ text: "", usage: { input: 0, output: 0 } });
    const bad = cmd.completeChat({ provider_id: "vardel", model: "m", messages: [] });
    send({ type: "delta", text: "a" }, { type: "error", message: "O servidor recusou o pedido." });
    await expect(bad).rejects.toBe("O servidor recusou o pedido.");
  });
});
