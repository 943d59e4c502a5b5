import { describe, expect, it } from "vitest";
import { firstMounted, MOUNT_STEP, mountOlder, mountThrough } from "./mounted";

describe("mounted messages", () => {
  it("starts with the newest step and keeps what the learner has mounted", () => {
    expect(firstMounted(0, null)).toBe(0);
    expect(firstMounted(10, null)).toBe(0);
    expect(firstMounted(500, null)).toBe(500 - MOUNT_STEP);
    // Messages that arrive later are mounted; older ones stay mounted.
    expect(firstMounted(510, 476)).toBe(476);
    // Fewer messages than before (one deleted): never past the end.
    expect(firstMounted(3, 476)).toBe(3);
  });

  it("adds older messages a step at a time down to the first", () => {
    expect(mountOlder(100)).toBe(100 - MOUNT_STEP);
    expect(mountOlder(5)).toBe(0);
    expect(mountOlder(0)).toBe(0);
  });

  it("mounts a named message with a few before it, never unmounting any", () => {
    expect(mountThrough(476, 10)).toBe(6);
    expect(mountThrough(476, 2)).toBe(0);
    expect(mountThrough(476, 490)).toBe(476);
    expect(mountThrough(476, -1)).toBe(476);
  });
});
