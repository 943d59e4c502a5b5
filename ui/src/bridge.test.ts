// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { Channel } from "./bridge";

describe("channel delivery", () => {
  it("delivers lists of messages numbered from their first, in order with single ones, then the end", () => {
    const got: unknown[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    const deliver = window.__vardelDeliver!;
    deliver(channel.id, 3, 2, ["d", "e"]);
    deliver(channel.id, 0, 2, ["a", "b"]);
    expect(got).toEqual(["a", "b"]);
    deliver(channel.id, 5, 1, null);
    deliver(channel.id, 2, 0, "c");
    expect(got).toEqual(["a", "b", "c", "d", "e"]);
    // Closed: nothing more comes through.
    deliver(channel.id, 6, 2, ["f"]);
    expect(got).toHaveLength(5);
  });
});
