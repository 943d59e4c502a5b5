// @vitest-environment jsdom
import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Document as Doc } from "../../api/commands";
import type { PdfViewerProps } from "./PdfViewer";

/** Renders still running, by page, to finish or cancel from the test. */
const renders: { page: number; finish: () => void; fail: (e: Error) => void; cancelled: boolean }[] = [];
const drawn: number[] = [];
let loadFails: string | null = null;

function fakePdf(pages: number) {
  return {
    numPages: pages,
    getPage: async (n: number) => ({
      getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale }),
      render: () => {
        let finish!: () => void;
        let fail!: (e: Error) => void;
        const promise = new Promise<void>((res, rej) => {
          finish = res;
          fail = rej;
        });
        const entry = { page: n, finish, fail, cancelled: false };
        renders.push(entry);
        return {
          promise,
          cancel: () => {
            entry.cancelled = true;
            fail(new Error("Rendering cancelled"));
          },
        };
      },
      cleanup: () => true,
    }),
  };
}

vi.mock("./pdf", () => ({
  errorText: (e: unknown) => String(e),
  loadDoc: async () => {
    if (loadFails) throw loadFails;
    return fakePdf(120);
  },
}));
const { PdfViewer } = await import("./PdfViewer");

const doc: Doc = {
  id: "d1",
  title: "Cálculo I",
  file_name: "c.pdf",
  pages: 120,
  chars: 9000,
  outline: [],
  created_at: 0,
};

let dispose: (() => void) | undefined;
beforeEach(() => {
  renders.length = 0;
  drawn.length = 0;
  loadFails = null;
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 848 });
  globalThis.ResizeObserver = class {
    constructor(private cb: ResizeObserverCallback) {}
    observe() {
      this.cb([], this as unknown as ResizeObserver);
    }
    unobserve() {}
    disconnect() {}
  };
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
    return { drawImage: () => drawn.push(Number(this.dataset.page ?? 0)) };
  } as never;
});
afterEach(() => {
  dispose?.();
  document.body.innerHTML = "";
});

function show(extra: Partial<PdfViewerProps> = {}) {
  const props = { doc, page: 1, onClose: vi.fn(), ...extra };
  const root = document.createElement("div");
  document.body.append(root);
  dispose = render(() => PdfViewer(props), root);
  const $ = <T extends Element = HTMLElement>(css: string) => document.querySelector(css) as T | null;
  const button = (label: string) => $<HTMLButtonElement>(`button[aria-label='${label}']`)!;
  const page = () => $(".viewer")!.getAttribute("aria-label");
  return { props, $, button, page };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const key = (target: EventTarget, k: string, init: KeyboardEventInit = {}) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
function type(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
  field.value = text;
  field.dispatchEvent(new InputEvent("input", { bubbles: true }));
}

describe("the page viewer", () => {
  it("goes to a typed page, clamped, and keeps its page for text that is no number", async () => {
    const { $, page } = show();
    await settle();
    const field = $<HTMLInputElement>("input[aria-label='Página']")!;
    type(field, "999");
    key(field, "Enter");
    expect(page()).toBe("Cálculo I, página 120");
    type(field, "abc");
    key(field, "Enter");
    expect([page(), field.value]).toEqual(["Cálculo I, página 120", "120"]);
    expect($(".viewer-count")!.textContent).toBe("de 120");
  });

  it("zooms in steps and stops at both ends", async () => {
    const { $, button } = show();
    const zoom = () => $(".viewer-zoom")!.textContent;
    button("Aumentar").click();
    expect(zoom()).toBe("125%");
    for (let i = 0; i < 5; i++) button("Aumentar").click();
    expect([zoom(), button("Aumentar").disabled]).toEqual(["250%", true]);
    for (let i = 0; i < 6; i++) button("Diminuir").click();
    expect([zoom(), button("Diminuir").disabled]).toEqual(["75%", true]);
  });

  it("turns pages with the keys of the window, but not while typing, and closes on Escape", async () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const { $, page, props, button } = show({ onAsk: vi.fn() });
    expect(document.activeElement).toBe($(".viewer"));
    expect(button("Página anterior").disabled).toBe(true);
    key(window, "ArrowRight");
    key(window, "PageDown");
    expect(page()).toBe("Cálculo I, página 3");
    key($("textarea")!, "ArrowLeft");
    key($("input[aria-label='Página']")!, "PageUp");
    expect(page()).toBe("Cálculo I, página 3");
    key(window, "ArrowLeft");
    expect(page()).toBe("Cálculo I, página 2");
    key(window, "Escape");
    expect(props.onClose).toHaveBeenCalledOnce();
    dispose?.();
    dispose = undefined;
    expect(document.activeElement).toBe(opener);
  });

  it("draws only the last of quickly turned pages", async () => {
    show();
    await settle();
    key(window, "ArrowRight");
    await settle();
    key(window, "ArrowRight");
    await settle();
    expect(renders.map((r) => [r.page, r.cancelled])).toEqual([
      [1, true],
      [2, true],
      [3, false],
    ]);
    renders[2].finish();
    await settle();
    const canvas = document.querySelector<HTMLCanvasElement>(".viewer-page")!;
    expect(canvas.dataset.page).toBe("3");
    expect(drawn).toHaveLength(1);
    // Fitted to the stage's width less its margins, twice the pixels at most.
    expect(canvas.style.width).toBe("800px");
  });

  it("says it is opening until the first page is drawn, then keeps the last page with a progress sign", async () => {
    const { $ } = show();
    await settle();
    // The document is open, its first page still being drawn: a blank page would be all to see.
    const canvas = () => $<HTMLCanvasElement>(".viewer-page");
    expect($(".viewer-message")?.textContent).toBe("Abrindo o PDF…");
    expect(canvas()?.hidden ?? true).toBe(true);
    renders[0].finish();
    await settle();
    expect([$(".viewer-message"), canvas()!.hidden, canvas()!.dataset.page, $(".viewer-progress")]).toEqual([
      null,
      false,
      "1",
      null,
    ]);
    // The next page is drawn off screen: page 1 stays, with a quiet sign that more is coming.
    key(window, "ArrowRight");
    await settle();
    expect([canvas()!.dataset.page, !!$(".viewer-progress"), $(".viewer-message")]).toEqual(["1", true, null]);
    renders[1].finish();
    await settle();
    expect([canvas()!.dataset.page, $(".viewer-progress")]).toEqual(["2", null]);
  });

  it("says so when the first page cannot be drawn", async () => {
    const { $ } = show();
    await settle();
    renders[0].fail(new Error("página ilegível"));
    await settle();
    expect($(".viewer-message")?.textContent).toBe("Error: página ilegível");
  });

  it("asks about the page on screen with Enter, not with Shift+Enter nor while the tutor answers", async () => {
    const onAsk = vi.fn();
    const { $, button } = show({ onAsk, page: 7 });
    const box = $<HTMLTextAreaElement>("textarea")!;
    expect([box.placeholder, box.getAttribute("aria-label")]).toEqual([
      "Perguntar ao tutor sobre a página 7…",
      "Perguntar sobre a página 7",
    ]);
    type(box, "  o que é um limite?  ");
    key(box, "Enter", { shiftKey: true });
    key(box, "Enter", { isComposing: true });
    expect(onAsk).not.toHaveBeenCalled();
    key(box, "Enter");
    expect(onAsk).toHaveBeenCalledExactlyOnceWith(7, "o que é um limite?");
    expect(box.value).toBe("");
    type(box, "   ");
    expect(button("Perguntar").disabled).toBe(true);
  });

  it("takes no question while the tutor answers", async () => {
    const onAsk = vi.fn();
    const { $, button } = show({ onAsk, busy: true });
    const box = $<HTMLTextAreaElement>("textarea")!;
    expect(box.placeholder).toBe("O tutor está respondendo. Espere ele terminar para perguntar.");
    type(box, "e agora?");
    key(box, "Enter");
    expect([onAsk.mock.calls.length, button("Perguntar").disabled]).toEqual([0, true]);
  });

  it("shows no ask box without an ask action, and the load error when the file is missing", async () => {
    loadFails = "O arquivo PDF deste documento não foi encontrado.";
    const { $ } = show();
    expect($(".viewer-message")!.textContent).toBe("Abrindo o PDF…");
    await settle();
    expect($(".viewer-message")!.textContent).toBe("O arquivo PDF deste documento não foi encontrado.");
    expect($("textarea")).toBeNull();
  });

  it("goes to the page its opener names while open", async () => {
    const [pageSignal, setPage] = await import("solid-js").then((s) => s.createSignal(4));
    dispose = render(
      () =>
        PdfViewer({
          doc,
          get page() {
            return pageSignal();
          },
          onClose: () => {},
        }),
      document.body,
    );
    expect(document.querySelector(".viewer")!.getAttribute("aria-label")).toBe("Cálculo I, página 4");
    setPage(9);
    expect(document.querySelector(".viewer")!.getAttribute("aria-label")).toBe("Cálculo I, página 9");
  });
});
