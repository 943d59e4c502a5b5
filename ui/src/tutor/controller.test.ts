import { describe, expect, it } from "vitest";
import type { Document as StudyDocument, SessionMessage } from "../api/commands";
import type { ComposerInput } from "./body";
import { createSessionController, errorText, MAX_ERROR_CHARS } from "./controller";
import { fakeDeps, reply, session, settle, user, whole } from "../../test-support/tutor-fakes";

const F = "```";
const block = (kind: string, body: unknown) => `${F}${kind}\n${JSON.stringify(body)}\n${F}`;
const read = (...pages: number[]) => whole(block("zq-read", { pages }));
const doc5: StudyDocument = {
  id: "d1",
  title: "Cálculo",
  file_name: "c.pdf",
  pages: 5,
  chars: 1,
  outline: [],
  created_at: 1,
};
const choiceQ = block("zq-question", { kind: "choice", prompt: "Quanto é 1+1?", options: ["1", "2"], answer: 1 });
const input = (over: Partial<ComposerInput> = {}): ComposerInput => ({
  text: "",
  thinking: "",
  confidence: 50,
  selected: null,
  ink: null,
  ...over,
});

function opened(messages: SessionMessage[], opts: Parameters<typeof fakeDeps>[0] = {}, docId: string | null = null) {
  const f = fakeDeps(opts);
  f.cmd.sessionGet.mockResolvedValue({ session: session({ doc_id: docId }), messages });
  const view = { scrolls: [] as boolean[], viewerClosed: 0 };
  const ctl = createSessionController(f.deps, {
    scrollToEnd: (force) => view.scrolls.push(force),
    closeViewer: () => view.viewerClosed++,
  });
  return { f, ctl, view };
}

const roles = (list: SessionMessage[]) =>
  list.map((m) => (m.role === "assistant" ? "A" : (m.body as { hidden?: boolean })?.hidden ? "S" : "U")).join("");

describe("session controller", () => {
  it("answers a conversation that ends with the learner as soon as it opens, and not one that ends with a reply", async () => {
    const waiting = opened([user("Quero entender: limites")], { replies: [whole("Oi")] });
    await waiting.ctl.load("s1");
    await settle();
    expect(roles(waiting.ctl.messages())).toBe("UA");
    expect(waiting.ctl.busy()).toBe(false);

    const answered = opened([user("a"), reply("b")]);
    await answered.ctl.load("s1");
    await settle();
    expect(answered.f.streams).toHaveLength(0);
  });

  it("runs follow-up turns for page reads, and no more once a learner turn holds five source messages", async () => {
    // A tutor that never stops asking for pages.
    const { f, ctl } = opened([user("a")], { doc: doc5, replies: [1, 2, 3, 4, 5, 1, 2].map((p) => read(p)) }, "d1");
    await ctl.load("s1");
    await settle();
    expect(f.streams).toHaveLength(5);
    expect(roles(ctl.messages())).toBe("UASASASASAS");
    const texts = ctl.messages().map((m) => (m.body as { text: string }).text);
    expect(texts.filter((t) => t.startsWith("[source] Read limit reached"))).toHaveLength(2);
    expect(ctl.busy()).toBe(false);
    expect(f.deps.reloadAll).toHaveBeenCalledTimes(5);
  });

  it("sends a chosen option with the default confidence, once however often the learner presses Enter", async () => {
    const { f, ctl } = opened([user("a"), reply(choiceQ)], { replies: [whole("Isso.")] });
    await ctl.load("s1");
    let release!: () => void;
    const add = f.cmd.messageAdd.getMockImplementation()!;
    f.cmd.messageAdd.mockImplementationOnce((...args) => new Promise((r) => (release = () => r(add(...args)))));
    const first = ctl.sendAnswer(input({ selected: 1 }));
    const second = ctl.sendAnswer(input({ selected: 1 }));
    expect(ctl.busy()).toBe(true);
    release();
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    await settle();
    expect(f.cmd.messageAdd.mock.calls[0][2]).toEqual({
      text: "",
      choice: { index: 1, correct: true, correctIndex: 1, survey: false },
      confidence: 50,
    });
    expect(roles(ctl.messages())).toBe("UAUA");
    expect(ctl.mood()).toBe("happy");
    f.advance(2600);
    expect(ctl.mood()).toBeNull();
  });

  it("sends nothing for an empty composer, and no confidence without a pending question", async () => {
    const { f, ctl } = opened([user("a"), reply("sem pergunta")], { replies: [whole("ok")] });
    await ctl.load("s1");
    expect(await ctl.sendAnswer(input({ text: "  ", thinking: "hm" }))).toBe(false);
    expect(await ctl.sendAnswer(input({ text: " oi " }))).toBe(true);
    expect(f.cmd.messageAdd.mock.calls[0][2]).toEqual({ text: "oi" });
  });

  it("reads the page of a page question, clears the reading status and then starts the turn", async () => {
    const { f, ctl, view } = opened(
      [user("a"), reply("r")],
      { doc: doc5, replies: [whole("A página fala de…")] },
      "d1",
    );
    await ctl.load("s1");
    await ctl.askAboutPage(3, "  O que é isso? ");
    await settle();
    expect(view.viewerClosed).toBe(1);
    expect(f.cmd.messageAdd.mock.calls[0][2]).toEqual({ text: "O que é isso?", page: 3 });
    expect(f.cmd.docPages).toHaveBeenCalledWith("d1", 3, 3);
    expect(roles(ctl.messages())).toBe("UAUSA");
    expect(ctl.status()).toBeNull();
    // The page question and its text reach the model as one learner message.
    const last = f.streams[0].request.messages.at(-1)!;
    expect(last.content.map((p) => (p.type === "text" ? p.text.slice(0, 14) : p.type))).toEqual([
      "[about p. 3] a",
      "[source] Text ",
      "[app context]\n",
    ]);
  });

  it("shows a failed turn's text, keeps the learner's message last, and tries again", async () => {
    const { f, ctl } = opened([user("a")], {
      replies: [[{ type: "error", message: "Overloaded" }], whole("Agora foi.")],
    });
    await ctl.load("s1");
    await settle();
    expect(ctl.error()).toBe("Overloaded");
    expect(ctl.streaming()).toBeNull();
    expect(roles(ctl.messages())).toBe("U");
    ctl.startTurn();
    await settle();
    expect(ctl.error()).toBeNull();
    expect(roles(ctl.messages())).toBe("UA");
    expect(f.streams[1].request.messages).toEqual(f.streams[0].request.messages);
  });

  it("shows a failure's text cut to a few lines, from a stream's error event, a failing command or a refused send", async () => {
    const huge = "Falha do servidor. ".repeat(90_000); // 1.7 MB
    const cut = huge.slice(0, MAX_ERROR_CHARS - 1) + "…";
    const { f, ctl } = opened([user("a")], { replies: [[{ type: "error", message: huge }]] });
    await ctl.load("s1");
    await settle();
    expect(ctl.error()).toBe(cut);
    f.cmd.messageAdd.mockRejectedValueOnce(new Error(huge));
    await ctl.sendAnswer(input({ text: "oi" }));
    expect(ctl.notice()).toBe(`Sua mensagem não foi enviada: ${cut}`);
    const failed = opened([]);
    failed.f.cmd.sessionGet.mockRejectedValue(huge);
    await failed.ctl.load("s1");
    expect(failed.ctl.error()).toBe(cut);
    expect(errorText("Sessão expirada")).toBe("Sessão expirada");
  });

  it("leaving mid-turn stops it: the partial reply is stored, but nothing reaches the view and no read follows", async () => {
    const { f, ctl } = opened([user("a")], { doc: doc5 }, "d1");
    await ctl.load("s1");
    await settle();
    f.streams[0].emit({ type: "delta", text: `Vou ler.\n${block("zq-read", { pages: [1] })}` });
    f.flushFrame();
    expect(ctl.streaming()).toContain("Vou ler.");
    ctl.dispose();
    f.streams[0].emit({ type: "delta", text: "depois" }, { type: "done" });
    await settle();
    expect(f.streams[0].cancelled).toBe(true);
    expect(f.stored.map((m) => m.role)).toEqual(["assistant"]);
    expect((f.stored[0].body as { text: string }).text).not.toContain("depois");
    expect(roles(ctl.messages())).toBe("U");
    expect(f.streams).toHaveLength(1);
    // The lists other screens show take in the stored reply, although the view is gone.
    expect(f.deps.reloadAll).toHaveBeenCalledTimes(1);
  });

  it("loves a session that reaches its end", async () => {
    const { ctl } = opened([user("a")], { replies: [whole(block("zq-phase", { phase: "done" }))] });
    await ctl.load("s1");
    await settle();
    expect(ctl.session()?.phase).toBe("done");
    expect(ctl.mood()).toBe("love");
  });

  it("a learner message that cannot be stored stays out of the view, says it was not sent and reaches no tutor", async () => {
    const { f, ctl } = opened([user("a"), reply("Qual é o limite?")], { replies: [whole("não devia")] });
    await ctl.load("s1");
    f.cmd.messageAdd.mockRejectedValueOnce("database is locked");
    expect(await ctl.sendAnswer(input({ text: "zero" }))).toBe(false);
    expect(ctl.notice()).toBe("Sua mensagem não foi enviada: database is locked");
    expect(ctl.error()).toBeNull();
    expect(ctl.busy()).toBe(false);
    // Neither a retry nor a direct start makes the tutor answer its own reply.
    await ctl.retry();
    ctl.startTurn();
    await settle();
    expect(f.streams).toHaveLength(0);
    expect(roles(ctl.messages())).toBe("UA");

    f.cmd.sessionSetSubject.mockRejectedValueOnce("disk full");
    await ctl.setSubject("Cálculo");
    expect(ctl.notice()).toBe("A matéria não foi salva: disk full");
    expect(ctl.session()?.subject).toBeNull();
    expect(f.streams).toHaveLength(0);

    expect(await ctl.sendAnswer(input({ text: "zero" }))).toBe(true);
    await settle();
    expect(ctl.notice()).toBeNull();
    expect(roles(ctl.messages())).toBe("UAUA");
  });

  it("tries a turn whose page read failed again: the tutor takes up its own reply, without a context block", async () => {
    const readReply = `Vou ler.\n${block("zq-read", { pages: [3] })}`;
    const { f, ctl } = opened([user("a")], { doc: doc5, replies: [whole(readReply), whole("Na página 3…")] }, "d1");
    f.cmd.sessionGet.mockImplementation(async () => ({
      session: session({ doc_id: "d1" }),
      messages: [user("a"), ...f.stored],
    }));
    f.cmd.docPages.mockRejectedValueOnce("database is locked");
    await ctl.load("s1");
    await settle();
    expect(ctl.error()).toBe("database is locked");
    expect(ctl.busy()).toBe(false);
    expect(roles(ctl.messages())).toBe("UA");

    await ctl.retry();
    await settle();
    expect(ctl.error()).toBeNull();
    expect(f.streams).toHaveLength(2);
    const sent = f.streams[1].request.messages;
    expect(sent.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(sent[1].content).toEqual([{ type: "text", text: readReply }]);
    expect(JSON.stringify(sent)).not.toContain("[app context]");
    expect(roles(ctl.messages())).toBe("UAA");
    expect(f.deps.reloadAll).toHaveBeenCalledTimes(1);

    // The reply is not taken up again once the learner has seen it answered.
    await ctl.retry();
    await settle();
    expect(f.streams).toHaveLength(2);
  });

  const learnedAndPlan =
    block("zq-learned", {
      nodes: [{ id: "lim", label: "Limite", statement: "O valor de que f se aproxima.", premises: [] }],
    }) + block("zq-plan", { nodes: [{ id: "lim", label: "Limite", status: "current" }] });

  it("carries out on opening the ideas and plan of a stored reply that never got them, once", async () => {
    const stranded: SessionMessage = { ...reply(learnedAndPlan), body: { text: learnedAndPlan, effects: "pending" } };
    const { f, ctl } = opened([user("a"), stranded]);
    await ctl.load("s1");
    await settle();
    expect(f.log).toEqual(["graph_upsert", "session_update", "message_update"]);
    expect(f.cmd.graphUpsert.mock.calls[0][1]).toEqual([
      { id: "lim", label: "Limite", statement: "O valor de que f se aproxima." },
    ]);
    expect(f.cmd.sessionUpdate.mock.calls[0][1]).toMatchObject({ phase: "teach", plan: { nodes: [{ id: "lim" }] } });
    expect(f.cmd.messageUpdate).toHaveBeenCalledWith(stranded.id, { text: learnedAndPlan });
    expect(ctl.session()?.phase).toBe("teach");
    expect(ctl.messages().at(-1)?.body).toEqual({ text: learnedAndPlan });
    expect(f.streams).toHaveLength(0);

    // A reply whose effects were recorded as carried out is left alone.
    const done = opened([user("a"), reply(learnedAndPlan)]);
    await done.ctl.load("s1");
    await settle();
    expect(done.f.log).toEqual([]);
  });

  it("a turn whose reply is stored but whose effects fail shows the reply, and trying again applies them without a new reply", async () => {
    const { f, ctl } = opened([user("a")], { replies: [whole(learnedAndPlan)] });
    f.cmd.sessionGet.mockImplementation(async () => ({ session: session(), messages: [user("a"), ...f.stored] }));
    f.cmd.graphUpsert.mockRejectedValueOnce("database is locked");
    await ctl.load("s1");
    await settle();
    expect(ctl.error()).toBe("database is locked");
    expect(f.stored[0].body).toEqual({ text: learnedAndPlan, effects: "pending" });
    expect(roles(ctl.messages())).toBe("UA");
    await ctl.retry();
    await settle();
    expect(ctl.error()).toBeNull();
    expect(f.streams).toHaveLength(1);
    expect(f.cmd.graphUpsert).toHaveBeenCalledTimes(2);
    expect(f.cmd.messageUpdate).toHaveBeenCalledWith(f.stored[0].id, { text: learnedAndPlan });
    expect(ctl.session()?.phase).toBe("teach");
  });
});
