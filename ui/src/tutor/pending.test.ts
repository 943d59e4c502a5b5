import { describe, expect, it, vi } from "vitest";
import { createSessionController } from "./controller";
import * as protocol from "./protocol";
import { fakeDeps, reply, session, settle, user } from "../../test-support/tutor-fakes";

vi.mock("./protocol", async (original) => {
  const real = await original<typeof protocol>();
  return { ...real, pendingQuestion: vi.fn(real.pendingQuestion) };
});

describe("the pending question", () => {
  it("is read from the last reply once per message list, however many parts of the view ask", async () => {
    const question = "```zq-question\n" + JSON.stringify({ prompt: "você ".repeat(20_000) + "sabe?" }) + "\n```";
    const f = fakeDeps();
    f.cmd.sessionGet.mockResolvedValue({ session: session(), messages: [user("a"), reply(question)] });
    const ctl = createSessionController(f.deps);
    await ctl.load("s1");
    await settle();
    const parses = vi.mocked(protocol.pendingQuestion).mock.calls.length;
    for (let i = 0; i < 6; i++) expect(ctl.pending()?.survey).toBe(true);
    expect(vi.mocked(protocol.pendingQuestion).mock.calls.length - parses).toBeLessThanOrEqual(1);
  });
});
