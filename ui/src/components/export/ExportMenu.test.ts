// @vitest-environment jsdom
import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Session, SessionMessage } from "../../api/commands";

const exportSave = vi.hoisted(() => vi.fn());
vi.mock("../../api/commands", () => ({ exportSave, VARDEL_USED: "vardel-used" }));

import { setGraph } from "../../api/store";
import { ExportMenu, SAVED_NOTE_MS } from "./ExportMenu";

const session = {
  id: "s1",
  title: "Derivadas",
  goal: "derivadas",
  mode: "teach",
  phase: "teach",
  plan: null,
  created_at: 0,
  updated_at: 0,
  message_count: 1,
  doc_id: null,
  subject: null,
} as Session;
const messages = [
  { id: "m1", session_id: "s1", role: "user", body: { text: "Quero entender: derivadas" }, created_at: 0 },
] as SessionMessage[];

let dispose: (() => void) | undefined;
let root: HTMLDivElement;
beforeEach(() => {
  vi.useFakeTimers();
  exportSave.mockReset();
  setGraph({
    nodes: [
      { id: "a", label: "Taxa", statement: "A derivada mede.", session_id: "s1", created_at: 0 },
      { id: "b", label: "Outra", statement: "De outra sessão.", session_id: "s2", created_at: 0 },
    ],
    edges: [],
  });
  root = document.createElement("div");
  document.body.append(root);
  dispose = render(() => ExportMenu({ session, messages }), root);
});
afterEach(() => {
  dispose?.();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.includes(text))!;
const note = () => root.querySelector(".export-note");

// Lets the save's promise settle without moving the fake clock.
async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

async function saveMarkdown() {
  button("Exportar").click();
  button("Markdown").click();
  await settle();
}

describe("ExportMenu", () => {
  it("saves the session with its own ideas and shows where, for six seconds", async () => {
    exportSave.mockResolvedValue("/tmp/home/Downloads/Derivadas (2).md");
    await saveMarkdown();
    const [name, content] = exportSave.mock.calls[0];
    expect(name).toBe("Derivadas.md");
    expect(content).toContain("- **Taxa:** A derivada mede.");
    expect(content).not.toContain("De outra sessão.");
    // The menu closed when the entry was picked.
    expect(root.querySelector(".export-popover")).toBeNull();
    expect(note()?.textContent).toBe("Salvo em Downloads/Derivadas (2).md");
    vi.advanceTimersByTime(SAVED_NOTE_MS - 1);
    expect(note()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(note()).toBeNull();
  });

  it("keeps a failure's text until the next attempt", async () => {
    exportSave.mockRejectedValueOnce("No space left on device");
    await saveMarkdown();
    expect(note()?.classList.contains("error")).toBe(true);
    vi.advanceTimersByTime(60_000);
    expect(note()?.textContent).toBe("No space left on device");
    exportSave.mockReturnValueOnce(new Promise(() => {}));
    button("Exportar").click();
    button("Markdown").click();
    expect(note()).toBeNull();
  });

  it("closes its menu on Escape and on a press outside", () => {
    button("Exportar").click();
    expect(root.querySelector(".export-popover")).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(root.querySelector(".export-popover")).toBeNull();
    button("Exportar").click();
    document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(root.querySelector(".export-popover")).toBeNull();
  });
});
