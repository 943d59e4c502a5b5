// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DictationEvent, DictationModels } from "../../api/commands";

const cmd = vi.hoisted(() => ({
  dictationModels: vi.fn(),
  dictationDownload: vi.fn(),
  dictationStart: vi.fn(),
  dictationStop: vi.fn(),
  dictationCancel: vi.fn(async () => null),
  VARDEL_USED: "vardel-used",
}));
vi.mock("../../api/commands", () => cmd);

import { setVoiceModel } from "../../api/prefs";
import {
  cancelDictation,
  chosenVoiceModel,
  dictation,
  dictationError,
  dictationLanguage,
  downloads,
  prepareVoice,
  resolveVoiceModel,
  setDictation,
  setDictationError,
  setVoiceSetup,
  startDictation,
  startVoicePreparation,
  stopDictation,
  voiceNeeds,
  voiceSetup,
} from "./voice";

const MB = 1_000_000;
const setup = (installed: string[], gpu: string | null = null, recommended = "small"): DictationModels => ({
  gpu,
  recommended,
  models: [
    { id: "base", bytes: 57 * MB, installed: installed.includes("base") },
    { id: "small", bytes: 190 * MB, installed: installed.includes("small") },
    { id: "turbo", bytes: 574 * MB, installed: installed.includes("turbo") },
  ],
});

const writer = () => ({ partial: vi.fn(), settle: vi.fn() });
/** Resolves the pending call's promise by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

beforeEach(() => {
  for (const f of Object.values(cmd)) if (typeof f === "function") f.mockReset();
  cmd.dictationCancel.mockResolvedValue(null);
  setVoiceModel("");
  setVoiceSetup(null);
  setDictation(null);
  setDictationError(null);
});

describe("the voice model and what it needs", () => {
  it.each([
    ["", null, "small"],
    ["", setup([], null, "turbo"), "turbo"],
    ["base", setup([], null, "turbo"), "base"],
  ] as const)("stored %j with %j is %s", (stored, s, want) => {
    expect(resolveVoiceModel(stored, s)).toBe(want);
  });

  it.each([
    ["small", null, ["small", "base"]],
    ["turbo", setup([]), ["turbo", "base"]],
    ["base", setup([]), ["base"]],
    ["turbo", setup([], "NVIDIA RTX"), ["turbo"]],
  ] as const)("%s with %j needs %j", (id, s, want) => {
    expect(voiceNeeds(id, s)).toEqual(want);
  });

  it.each([
    ["auto", "pt-BR", "pt"],
    ["auto", "", "auto"],
    ["auto", undefined, "auto"],
    ["pt-PT", "en-US", "pt"],
    ["en", "pt-BR", "en"],
    ["DE", "pt-BR", "de"],
    ["auto", "c", "auto"],
    ["auto", "POSIX", "auto"],
  ] as const)("language %s in a %s view is %s", (pref, view, want) => {
    expect(dictationLanguage(pref, view)).toBe(want);
  });
});

describe("preparing the voice models", () => {
  it("without a GPU fetches the chosen model and then the fast one, one after the other, after 4 s", async () => {
    vi.useFakeTimers();
    try {
      cmd.dictationModels.mockResolvedValue(setup([]));
      const calls: string[] = [];
      const running: Record<string, ReturnType<typeof deferred<null>>> = {};
      cmd.dictationDownload.mockImplementation((id: string, progress: (b: number) => void) => {
        calls.push(id);
        progress(5);
        running[id] = deferred<null>();
        return running[id].promise;
      });
      const stop = startVoicePreparation();
      await vi.advanceTimersByTimeAsync(3999);
      expect(cmd.dictationModels).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toEqual(["small"]);
      expect(downloads()).toEqual({ small: 5 });
      running.small.reject("Falhou o download."); // a failure does not stop the next one
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toEqual(["small", "base"]);
      expect(downloads()).toEqual({ base: 5 });
      running.base.resolve(null);
      await vi.advanceTimersByTimeAsync(0);
      expect(downloads()).toEqual({});
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("skips what is installed and a download already running", async () => {
    cmd.dictationModels.mockResolvedValue(setup(["base"]));
    const small = deferred<null>();
    cmd.dictationDownload.mockReturnValue(small.promise);
    const first = prepareVoice();
    await vi.waitFor(() => expect(downloads()).toEqual({ small: 0 }));
    const second = prepareVoice();
    await new Promise((r) => setTimeout(r));
    small.resolve(null);
    await Promise.all([first, second]);
    expect(cmd.dictationDownload).toHaveBeenCalledTimes(1);
  });
});

describe("a dictation", () => {
  const owner = {};

  /** Models installed and a start that answers when the test says; `send` delivers events. */
  function heldStart() {
    setVoiceSetup(setup(["small", "base"]));
    const started = deferred<null>();
    let handler!: (e: DictationEvent) => void;
    cmd.dictationStart.mockImplementation(
      (_m: string, _l: string, _h: string, onEvent: (e: DictationEvent) => void) => {
        handler = onEvent;
        return started.promise;
      },
    );
    return { started, send: (e: DictationEvent) => handler(e) };
  }

  it("refuses to start without the model, telling how far its download is", async () => {
    cmd.dictationModels.mockResolvedValue(setup([]));
    await startDictation(owner, writer());
    expect(dictationError()).toEqual({
      owner,
      message: "Para ditar, baixe um modelo de voz. Ele roda neste computador.",
      needsModel: true,
    });

    const small = deferred<null>();
    cmd.dictationDownload.mockImplementation((_id: string, progress: (b: number) => void) => {
      progress(57 * MB); // 30 % of 190 MB
      return small.promise;
    });
    void prepareVoice();
    await vi.waitFor(() => expect(downloads().small).toBe(57 * MB));
    await startDictation(owner, writer());
    expect(dictationError()).toEqual({
      owner,
      message: "O modelo de voz está baixando (30%). O ditado funciona assim que terminar.",
      needsModel: false,
    });
    expect(cmd.dictationStart).not.toHaveBeenCalled();
    small.resolve(null);
  });

  it("starts, listens with the level, writes partial and final texts, and stops", async () => {
    const { started, send } = heldStart();
    const w = writer();
    const run = startDictation(owner, w, "x".repeat(150) + "😀".repeat(60));
    await vi.waitFor(() => expect(dictation()?.phase).toBe("starting"));
    const [model, , hint] = cmd.dictationStart.mock.calls[0];
    expect(model).toBe("small");
    expect(Array.from(hint as string)).toHaveLength(200); // whole characters, never half a pair
    send({ type: "level", value: 0.5 });
    expect(dictation()?.level).toBe(0); // not listening yet
    started.resolve(null);
    await run;
    expect(dictation()).toEqual({ owner, phase: "listening", level: 0 });
    send({ type: "level", value: 0.5 });
    expect(dictation()?.level).toBe(0.5);
    send({ type: "partial", text: "eu" });
    send({ type: "text", text: "eu acho" });
    expect(w.partial).toHaveBeenCalledWith("eu");
    expect(w.settle).toHaveBeenCalledWith("eu acho");

    // A second button cannot start meanwhile.
    await startDictation({}, writer());
    expect(cmd.dictationStart).toHaveBeenCalledTimes(1);

    const stopped = deferred<string>();
    cmd.dictationStop.mockReturnValue(stopped.promise);
    const stopping = stopDictation();
    expect(dictation()?.phase).toBe("finishing");
    stopped.resolve("eu acho");
    await stopping;
    expect(dictation()).toBeNull();
    expect(dictationError()).toBeNull();
  });

  it.each([
    ["nothing heard", async () => "", "Não ouvi nada. Fale mais perto do microfone."],
    [
      "the speech engine missing",
      async () => Promise.reject("Não consegui carregar o modelo de voz: speech engine not built in"),
      "Não consegui carregar o modelo de voz: speech engine not built in",
    ],
  ])("shows %s when it stops", async (_, stop, message) => {
    setVoiceSetup(setup(["small", "base"]));
    cmd.dictationStart.mockResolvedValue(null);
    cmd.dictationStop.mockImplementation(stop);
    await startDictation(owner, writer());
    await stopDictation();
    expect(dictation()).toBeNull();
    expect(dictationError()).toEqual({ owner, message, needsModel: false });
  });

  it("shows the start's failure", async () => {
    setVoiceSetup(setup(["small", "base"]));
    cmd.dictationStart.mockRejectedValue("Nenhum microfone encontrado.");
    await startDictation(owner, writer());
    expect(dictation()).toBeNull();
    expect(dictationError()?.message).toBe("Nenhum microfone encontrado.");
  });

  it("cancelled while starting, drops every later event and answer", async () => {
    const { started, send } = heldStart();
    const w = writer();
    const run = startDictation(owner, w);
    await vi.waitFor(() => expect(dictation()?.phase).toBe("starting"));
    cancelDictation();
    expect(dictation()).toBeNull();
    expect(cmd.dictationCancel).toHaveBeenCalledTimes(1);
    send({ type: "text", text: "tarde demais" });
    started.resolve(null);
    await run;
    expect(dictation()).toBeNull();
    expect(w.settle).not.toHaveBeenCalled();
  });

  it("uses the stored choice over the recommendation", () => {
    setVoiceSetup(setup([], null, "turbo"));
    expect(chosenVoiceModel()).toBe("turbo");
    setVoiceModel("base");
    expect(chosenVoiceModel()).toBe("base");
    expect(voiceSetup()?.recommended).toBe("turbo");
  });
});
