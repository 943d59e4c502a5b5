// @vitest-environment jsdom
import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DictationEvent } from "../../api/commands";

const cmd = vi.hoisted(() => ({
  dictationModels: vi.fn(),
  dictationDownload: vi.fn(),
  dictationStart: vi.fn(),
  dictationStop: vi.fn(),
  dictationCancel: vi.fn(async () => null),
  VARDEL_USED: "vardel-used",
}));
vi.mock("../../api/commands", () => cmd);
const nav = vi.hoisted(() => ({ openSettings: vi.fn() }));
vi.mock("../../shell/nav", () => nav);

import { MicButton } from "./MicButton";
import { dictation, setDictation, setDictationError, setVoiceSetup } from "./voice";

let dispose: (() => void) | undefined;
let send: (e: DictationEvent) => void;

function mount(count = 1) {
  const fields: HTMLTextAreaElement[] = [];
  const root = document.createElement("div");
  document.body.append(root);
  for (let i = 0; i < count; i++) {
    const f = document.createElement("textarea");
    document.body.append(f);
    fields.push(f);
  }
  dispose = render(() => fields.map((f) => MicButton({ field: () => f, hint: "Derivadas" })), root);
  const buttons = [...root.querySelectorAll<HTMLButtonElement>(".mic-btn")];
  return { root, fields, buttons };
}

const ctrlM = () =>
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "m", ctrlKey: true, bubbles: true, cancelable: true }));
const flush = () => new Promise((r) => setTimeout(r));

beforeEach(() => {
  for (const f of Object.values(cmd)) if (typeof f === "function") f.mockReset();
  cmd.dictationCancel.mockResolvedValue(null);
  cmd.dictationStart.mockImplementation(
    async (_m: string, _l: string, _h: string, onEvent: (e: DictationEvent) => void) => {
      send = onEvent;
      return null;
    },
  );
  setVoiceSetup({
    gpu: null,
    recommended: "small",
    models: [
      { id: "base", bytes: 1, installed: true },
      { id: "small", bytes: 1, installed: true },
      { id: "turbo", bytes: 1, installed: false },
    ],
  });
  setDictation(null);
  setDictationError(null);
});
afterEach(() => {
  dispose?.();
  document.body.innerHTML = "";
});

describe("the microphone button", () => {
  it("Ctrl+M in its field starts, writes at the caret and stops; the other button waits", async () => {
    const { fields, buttons } = mount(2);
    fields[0].value = "olá";
    fields[0].focus();
    ctrlM();
    await flush();
    expect(cmd.dictationStart.mock.calls[0][2]).toBe("Derivadas");
    expect(buttons[0].title).toBe("Ouvindo. Clique ou Ctrl+M para parar, Esc cancela");
    expect(buttons[1].title).toBe("Ditado em uso em outro campo");
    expect(buttons[1].disabled).toBe(true);
    send({ type: "level", value: 1 });
    expect(buttons[0].style.boxShadow).toContain("9px");
    send({ type: "partial", text: "mun" });
    send({ type: "text", text: "mundo" });
    expect(fields[0].value).toBe("olá mundo");
    cmd.dictationStop.mockResolvedValue("mundo");
    ctrlM();
    await flush();
    expect(cmd.dictationStop).toHaveBeenCalledTimes(1);
    expect(dictation()).toBeNull();
    expect(buttons[0].title).toBe("Ditar (Ctrl+M)");
  });

  it("Esc cancels its own dictation only; elsewhere the key goes on", async () => {
    const { fields } = mount(1);
    const seen = vi.fn();
    window.addEventListener("keydown", seen);
    fields[0].focus();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(seen).toHaveBeenCalledTimes(1);
    ctrlM();
    await flush();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(seen).toHaveBeenCalledTimes(1);
    expect(cmd.dictationCancel).toHaveBeenCalledTimes(1);
    expect(dictation()).toBeNull();
    window.removeEventListener("keydown", seen);
  });

  it("shows a missing model in its bubble with the way to download it, and closes it", async () => {
    setVoiceSetup({ gpu: null, recommended: "turbo", models: [{ id: "turbo", bytes: 1, installed: false }] });
    const { root, fields, buttons } = mount(1);
    buttons[0].click();
    await flush();
    const bubble = root.querySelector(".mic-bubble")!;
    expect(bubble.textContent).toContain("Para ditar, baixe um modelo de voz.");
    [...bubble.querySelectorAll("button")].find((b) => b.textContent === "Baixar")!.click();
    expect(nav.openSettings).toHaveBeenCalledWith("voice");
    bubble.querySelector<HTMLButtonElement>('[aria-label="Fechar"]')!.click();
    expect(root.querySelector(".mic-bubble")).toBeNull();
    expect(fields[0].value).toBe("");
  });

  it("going away cancels its running dictation", async () => {
    const { fields } = mount(1);
    fields[0].focus();
    ctrlM();
    await flush();
    dispose!();
    dispose = undefined;
    expect(cmd.dictationCancel).toHaveBeenCalledTimes(1);
    expect(dictation()).toBeNull();
  });
});
