import { describe, expect, it, vi } from "vitest";
import { OrderedDelivery } from "./ordered";

const msg = (payload: unknown) => ({ kind: "message" as const, payload });

describe("OrderedDelivery", () => {
  it("delivers in sequence order whatever the arrival order", () => {
    const got: unknown[] = [];
    const d = new OrderedDelivery((p) => got.push(p));
    const order = [3, 0, 2, 5, 1, 4];
    for (const seq of order) d.push(seq, msg(seq));
    expect(got).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it("holds the close until everything before it was delivered, then drops the rest", () => {
    const got: unknown[] = [];
    const onClose = vi.fn();
    const d = new OrderedDelivery((p) => got.push(p), onClose);
    d.push(2, { kind: "close" });
    d.push(1, msg("b"));
    expect(onClose).not.toHaveBeenCalled();
    d.push(0, msg("a"));
    expect(got).toEqual(["a", "b"]);
    expect(onClose).toHaveBeenCalledOnce();
    d.push(3, msg("late"));
    expect(got).toEqual(["a", "b"]);
    expect(d.isClosed).toBe(true);
  });

  it("keeps delivering after a handler throws, and ignores repeats", () => {
    const got: unknown[] = [];
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const d = new OrderedDelivery((p) => {
      if (p === 1) throw new Error("boom");
      got.push(p);
    });
    for (const seq of [0, 1, 1, 0, 2]) d.push(seq, msg(seq));
    expect(got).toEqual([0, 2]);
    spy.mockRestore();
  });

  it("delivers a large shuffled burst in order", () => {
    const n = 1000;
    const seqs = Array.from({ length: n }, (_, i) => i);
    let seed = 7;
    for (let i = n - 1; i > 0; i--) {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      const j = seed % (i + 1);
      [seqs[i], seqs[j]] = [seqs[j], seqs[i]];
    }
    const got: number[] = [];
    const d = new OrderedDelivery((p) => got.push(p as number));
    for (const s of seqs) d.push(s, msg(s));
    expect(got).toEqual(Array.from({ length: n }, (_, i) => i));
  });
});
