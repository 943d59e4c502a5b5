// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { takeRestartedFlag } from "./restarted";

describe("the shell's flag that the page came back after its process ended", () => {
  it.each([
    ["/index.html?restarted", true, "/index.html"],
    ["/index.html?restarted=1#top", true, "/index.html#top"],
    ["/index.html?a=1&restarted&b=2", true, "/index.html?a=1&b=2"],
    ["/index.html", false, "/index.html"],
    ["/index.html?other=restarted", false, "/index.html?other=restarted"],
  ])("%s: notice %s, address then %s", (address, notice, after) => {
    history.replaceState(null, "", address);
    expect(takeRestartedFlag()).toBe(notice);
    expect(location.pathname + location.search + location.hash).toBe(after);
    // Read once: the address no longer says it.
    expect(takeRestartedFlag()).toBe(false);
  });
});
