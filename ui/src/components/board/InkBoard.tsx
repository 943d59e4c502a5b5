// The handwriting board ("Quadro"): an endless canvas at the side of the session view where
// the learner works an answer out by hand with a pen, a mouse or touch.
//
// Mounting (session view):
//   <InkBoard open={inkOpen()} onToggle={() => setInkOpen(!inkOpen())} attention={inkQuestionPending()}
//             onChange={setStrokeCount} onHandle={(h) => (board = h)} />
// The board sits at the side `ink.side` names, so put it last in a row (first when "left" is
// chosen; the component orders its handle itself). `board.exportPng()` gives the PNG data URL
// for a message's `ink`; `board.clear()` after sending.
import { createEffect, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import {
  inkGrid,
  inkPenOnly,
  inkPressure,
  inkSide,
  inkSize,
  inkWidth,
  setInkGrid,
  setInkPenOnly,
  setInkSize,
  setInkWidth,
} from "../../api/prefs";
import { Icon, type IconName } from "../icons/Icon";
import {
  addStroke,
  boxesMeet,
  clearStrokes,
  COLOURS,
  emptyHistory,
  exportFrame,
  finishStroke,
  GRID_STEP,
  HIGHLIGHTER_OPACITY,
  INK_FALLBACK,
  INK_ON_PAPER,
  keyCommand,
  outlinePath,
  pickTool,
  pointPressure,
  pressAction,
  redo,
  removeStrokes,
  simulatesPressure,
  sizeLabel,
  SIZES,
  stepSize,
  strokeOutline,
  strokesUnder,
  undo,
  type BoardCommand,
  type BoardHistory,
  type BoardTool,
  type InkPoint,
  type Stroke,
} from "./strokes";
import "./board.css";

/** What the session view may ask of the board. */
export interface InkBoardHandle {
  isEmpty(): boolean;
  /** The strokes on white as a PNG data URL; null when the board is empty. */
  exportPng(): string | null;
  clear(): void;
}

export interface InkBoardProps {
  open: boolean;
  onToggle: () => void;
  /** True while the tutor waits for a handwritten answer. */
  attention?: boolean;
  /** Called with the stroke count after every change. */
  onChange?: (strokeCount: number) => void;
  onHandle?: (handle: InkBoardHandle) => void;
}

const MIN_WIDTH = 320;
const MAX_WIDTH_SHARE = 0.75;

const TOOLS: { tool: BoardTool; icon: IconName; title: string }[] = [
  { tool: "pen", icon: "pen", title: "Caneta (P ou B)" },
  { tool: "highlighter", icon: "highlighter", title: "Marca-texto (M)" },
  { tool: "eraser", icon: "eraser", title: "Borracha (E)" },
  { tool: "hand", icon: "hand", title: "Mover o quadro (H, ou segure Espaço)" },
];

const SHORTCUTS: [string, string][] = [
  ["P ou B", "Caneta"],
  ["M", "Marca-texto"],
  ["E", "Borracha (de novo volta à ferramenta anterior)"],
  ["H", "Mover o quadro"],
  ["Espaço", "Segure para mover o quadro"],
  ["1 a 4", "Cores"],
  ["[  ]", "Espessura menor / maior"],
  ["G", "Grade"],
  ["Ctrl Z", "Desfazer"],
  ["Ctrl Shift Z, Ctrl Y", "Refazer"],
  ["Shift Del", "Limpar quadro"],
];

const isTextTarget = (el: Element | null) =>
  el instanceof HTMLElement && (el.matches("input, textarea, select") || el.isContentEditable);

const paths = new WeakMap<Stroke, Path2D>();
function strokePath(s: Stroke): Path2D {
  let p = paths.get(s);
  if (!p) paths.set(s, (p = new Path2D(s.path ?? "")));
  return p;
}

function paintStroke(ctx: CanvasRenderingContext2D, s: Stroke, ink: string, path = strokePath(s)) {
  ctx.globalAlpha = s.tool === "highlighter" ? HIGHLIGHTER_OPACITY : 1;
  ctx.fillStyle = s.color === "ink" ? ink : s.color;
  ctx.fill(path);
}

export function InkBoard(props: InkBoardProps) {
  let root!: HTMLElement;
  let surface!: HTMLDivElement;
  let baseCanvas!: HTMLCanvasElement;
  let liveCanvas!: HTMLCanvasElement;
  let base: CanvasRenderingContext2D | null = null;
  let live: CanvasRenderingContext2D | null = null;

  const [history, setHistory] = createSignal<BoardHistory>(emptyHistory());
  const [origin, setOrigin] = createSignal({ x: 0, y: 0 });
  const [tool, setTool] = createSignal<BoardTool>("pen");
  const [previousTool, setPreviousTool] = createSignal<BoardTool>("pen");
  const [colour, setColour] = createSignal("ink");
  const [spaceHeld, setSpaceHeld] = createSignal(false);
  const [penSeen, setPenSeen] = createSignal(false);
  const [showKeys, setShowKeys] = createSignal(false);
  const [panning, setPanning] = createSignal(false);
  const [themeTick, setThemeTick] = createSignal(0);
  const [view, setView] = createSignal({ w: 0, h: 0, ratio: 1 });

  const strokes = () => history().strokes;
  const empty = () => strokes().length === 0;
  const inkColour = () => {
    themeTick();
    return getComputedStyle(root).getPropertyValue("--ink-stroke").trim() || INK_FALLBACK;
  };

  // ---- painting

  function paintBase() {
    // Every input is read before anything else, so the effect tracks them all from its first run.
    const { w, h, ratio } = view();
    const o = origin();
    const list = strokes();
    const grid = inkGrid();
    const ink = inkColour();
    if (!base) return;
    base.setTransform(1, 0, 0, 1, 0, 0);
    base.globalAlpha = 1;
    base.clearRect(0, 0, baseCanvas.width, baseCanvas.height);
    if (grid) {
      base.strokeStyle = getComputedStyle(root).getPropertyValue("--ink-grid").trim() || "rgba(128,128,128,.15)";
      base.lineWidth = 1;
      base.beginPath();
      for (let x = Math.ceil(o.x / GRID_STEP) * GRID_STEP; x <= o.x + w; x += GRID_STEP) {
        const px = Math.round((x - o.x) * ratio) + 0.5;
        base.moveTo(px, 0);
        base.lineTo(px, baseCanvas.height);
      }
      for (let y = Math.ceil(o.y / GRID_STEP) * GRID_STEP; y <= o.y + h; y += GRID_STEP) {
        const py = Math.round((y - o.y) * ratio) + 0.5;
        base.moveTo(0, py);
        base.lineTo(baseCanvas.width, py);
      }
      base.stroke();
    }
    base.setTransform(ratio, 0, 0, ratio, -o.x * ratio, -o.y * ratio);
    const visible = { minX: o.x, minY: o.y, maxX: o.x + w, maxY: o.y + h };
    for (const s of list) if (s.box && boxesMeet(s.box, visible)) paintStroke(base, s, ink);
  }

  let current: Stroke | null = null;
  let frame = 0;
  function paintLive() {
    frame = 0;
    if (!live) return;
    const { ratio } = view();
    const o = origin();
    live.setTransform(1, 0, 0, 1, 0, 0);
    live.clearRect(0, 0, liveCanvas.width, liveCanvas.height);
    if (!current) return;
    live.setTransform(ratio, 0, 0, ratio, -o.x * ratio, -o.y * ratio);
    paintStroke(live, current, inkColour(), new Path2D(outlinePath(strokeOutline(current, false))));
  }
  const scheduleLive = () => {
    if (!frame) frame = requestAnimationFrame(paintLive);
  };

  function resize() {
    const w = surface.clientWidth;
    const h = surface.clientHeight;
    const ratio = Math.min(3, window.devicePixelRatio || 1);
    for (const c of [baseCanvas, liveCanvas]) {
      c.width = Math.round(w * ratio);
      c.height = Math.round(h * ratio);
    }
    setView({ w, h, ratio });
  }

  // Finished strokes are repainted only when the list, the view or the look changes.
  createEffect(paintBase);
  createEffect(() => props.onChange?.(strokes().length));

  // ---- commands

  function clear() {
    const before = history();
    const after = clearStrokes(before);
    if (after === before) return;
    setHistory(after);
    setOrigin({ x: 0, y: 0 });
  }

  function chooseTool(picked: BoardTool) {
    const next = pickTool(tool(), previousTool(), picked);
    setTool(next.tool);
    setPreviousTool(next.previous);
  }

  function chooseColour(id: string) {
    setColour(id);
    if (tool() === "eraser" || tool() === "hand") chooseTool("pen");
  }

  function run(c: BoardCommand) {
    switch (c.type) {
      case "undo":
        return setHistory(undo(history()));
      case "redo":
        return setHistory(redo(history()));
      case "clear":
        return clear();
      case "grid":
        return setInkGrid(!inkGrid());
      case "smaller":
        return setInkSize(stepSize(inkSize(), -1));
      case "larger":
        return setInkSize(stepSize(inkSize(), 1));
      case "tool":
        return chooseTool(c.tool);
      case "colour":
        return chooseColour(COLOURS[c.index].id);
    }
  }

  function exportPng(): string | null {
    const frame = exportFrame(strokes());
    if (!frame) return null;
    const canvas = document.createElement("canvas");
    canvas.width = frame.width;
    canvas.height = frame.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, frame.width, frame.height);
    ctx.setTransform(frame.scale, 0, 0, frame.scale, -frame.x * frame.scale, -frame.y * frame.scale);
    for (const s of strokes()) paintStroke(ctx, s, INK_ON_PAPER);
    return canvas.toDataURL("image/png");
  }

  // ---- pointer input

  type Gesture =
    | { kind: "pan"; id: number; x: number; y: number; origin: { x: number; y: number } }
    | { kind: "erase"; id: number; snapshotTaken: boolean }
    | { kind: "draw"; id: number };
  let gesture: Gesture | null = null;
  let surfaceBox = { left: 0, top: 0 };

  const boardPoint = (e: PointerEvent): InkPoint => [
    e.clientX - surfaceBox.left + origin().x,
    e.clientY - surfaceBox.top + origin().y,
    pointPressure(e.pointerType, e.pressure, inkPressure()),
  ];

  function eraseAt(e: PointerEvent, g: Extract<Gesture, { kind: "erase" }>) {
    const [x, y] = boardPoint(e);
    const hit = strokesUnder(strokes(), x, y);
    if (hit.size === 0) return;
    setHistory(removeStrokes(history(), hit, !g.snapshotTaken));
    g.snapshotTaken = true;
  }

  function onPointerDown(e: PointerEvent) {
    if (isTextTarget(document.activeElement)) (document.activeElement as HTMLElement).blur();
    if (e.pointerType === "pen") setPenSeen(true);
    const action = pressAction(e, { tool: tool(), spaceHeld: spaceHeld(), penOnly: inkPenOnly(), penSeen: penSeen() });
    if (!action || gesture) return;
    e.preventDefault();
    liveCanvas.setPointerCapture(e.pointerId);
    const r = surface.getBoundingClientRect();
    surfaceBox = { left: r.left, top: r.top };
    if (action === "pan") {
      gesture = { kind: "pan", id: e.pointerId, x: e.clientX, y: e.clientY, origin: origin() };
      setPanning(true);
    } else if (action === "erase") {
      gesture = { kind: "erase", id: e.pointerId, snapshotTaken: false };
      eraseAt(e, gesture);
    } else {
      gesture = { kind: "draw", id: e.pointerId };
      current = {
        points: [boardPoint(e)],
        color: colour(),
        size: inkSize(),
        tool: tool() === "highlighter" ? "highlighter" : "pen",
        simulate: simulatesPressure(e.pointerType, inkPressure()),
      };
      scheduleLive();
    }
  }

  function onPointerMove(e: PointerEvent) {
    const g = gesture;
    if (!g || g.id !== e.pointerId) return;
    if (g.kind === "pan") {
      setOrigin({ x: g.origin.x - (e.clientX - g.x), y: g.origin.y - (e.clientY - g.y) });
    } else if (g.kind === "erase") {
      eraseAt(e, g);
    } else if (current) {
      const events = e.getCoalescedEvents?.() ?? [];
      for (const ev of events.length ? events : [e]) current.points.push(boardPoint(ev));
      scheduleLive();
    }
  }

  function onPointerUp(e: PointerEvent) {
    const g = gesture;
    if (!g || g.id !== e.pointerId) return;
    gesture = null;
    setPanning(false);
    if (g.kind === "draw" && current) {
      const done = finishStroke(current);
      current = null;
      setHistory(addStroke(history(), done));
      scheduleLive();
    }
  }

  function onWheel(e: WheelEvent) {
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? surface.clientHeight : 1;
    const dx = (e.shiftKey ? e.deltaY : e.deltaX) * unit;
    const dy = (e.shiftKey ? 0 : e.deltaY) * unit;
    setOrigin((o) => ({ x: o.x + dx, y: o.y + dy }));
  }

  // ---- keys

  function onKeyDown(e: KeyboardEvent) {
    // A modal dialog over the board makes it inert: its keys are the dialog's then.
    if (!props.open || isTextTarget(document.activeElement) || root.closest("[inert]")) return;
    if (e.key === " " && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      e.stopPropagation();
      setSpaceHeld(true);
      return;
    }
    const c = keyCommand(e);
    if (!c) return;
    e.preventDefault();
    e.stopPropagation();
    run(c);
  }
  // The shortcuts panel closes on Escape; the keyboard goes back to its button when it was inside.
  let keysButton!: HTMLButtonElement;
  let keysPanel: HTMLDivElement | undefined;
  const closeKeys = () => {
    const inside = keysPanel?.contains(document.activeElement) ?? false;
    setShowKeys(false);
    if (inside) keysButton.focus();
  };
  createEffect(() => {
    if (!showKeys()) return;
    const onEscape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      closeKeys();
    };
    window.addEventListener("keydown", onEscape);
    onCleanup(() => window.removeEventListener("keydown", onEscape));
  });
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.key === " ") setSpaceHeld(false);
  };
  const onBlur = () => setSpaceHeld(false);

  // ---- panel width

  function onResizeStart(e: PointerEvent) {
    if (e.button !== 0) return;
    e.preventDefault();
    const edge = e.currentTarget as HTMLElement;
    edge.setPointerCapture(e.pointerId);
    const startX = e.clientX;
    const startWidth = inkWidth();
    const sign = inkSide() === "left" ? 1 : -1;
    const move = (ev: PointerEvent) => {
      const max = Math.max(MIN_WIDTH, window.innerWidth * MAX_WIDTH_SHARE);
      setInkWidth(Math.round(Math.min(max, Math.max(MIN_WIDTH, startWidth + sign * (ev.clientX - startX)))));
    };
    const end = () => {
      edge.removeEventListener("pointermove", move);
      edge.removeEventListener("pointerup", end);
      edge.removeEventListener("pointercancel", end);
    };
    edge.addEventListener("pointermove", move);
    edge.addEventListener("pointerup", end);
    edge.addEventListener("pointercancel", end);
  }

  onMount(() => {
    base = baseCanvas.getContext("2d");
    // A low-latency context for the stroke being drawn.
    live = liveCanvas.getContext("2d", { desynchronized: true } as CanvasRenderingContext2DSettings);
    const observer = new ResizeObserver(resize);
    observer.observe(surface);
    const scheme = matchMedia("(prefers-color-scheme: dark)");
    const onScheme = () => setThemeTick((n) => n + 1);
    scheme.addEventListener("change", onScheme);
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur);
    onCleanup(() => {
      observer.disconnect();
      scheme.removeEventListener("change", onScheme);
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", onBlur);
      cancelAnimationFrame(frame);
    });
    props.onHandle?.({ isEmpty: empty, exportPng, clear });
  });

  const maxWidth = () => Math.max(MIN_WIDTH, Math.floor(window.innerWidth * MAX_WIDTH_SHARE));

  return (
    <aside
      ref={root}
      class={`ink-board no-print side-${inkSide()}`}
      classList={{ open: props.open, attention: !!props.attention }}
      aria-label="Quadro"
    >
      <button
        class="ink-handle"
        title={props.open ? "Recolher quadro" : "Abrir quadro (caneta)"}
        aria-expanded={props.open}
        onClick={() => props.onToggle()}
      >
        <Icon name={props.open ? (inkSide() === "left" ? "chevronLeft" : "chevronRight") : "pen"} size={16} />
        <span>Quadro</span>
        <Show when={!props.open && !empty()}>
          <i class="ink-dot" aria-hidden="true" />
        </Show>
      </button>
      <div class="ink-panel" style={{ width: `${Math.min(inkWidth(), maxWidth())}px` }} hidden={!props.open}>
        <div class="ink-resize" onPointerDown={onResizeStart} aria-hidden="true" />
        <div class="ink-toolbar" role="toolbar" aria-label="Ferramentas do quadro">
          <div class="ink-group">
            <For each={TOOLS}>
              {(t) => (
                <button
                  class="ink-tool"
                  classList={{ active: tool() === t.tool }}
                  title={t.title}
                  aria-label={t.title}
                  aria-pressed={tool() === t.tool}
                  onClick={() => chooseTool(t.tool)}
                >
                  <Icon name={t.icon} size={17} />
                </button>
              )}
            </For>
          </div>
          <div class="ink-group">
            <For each={COLOURS}>
              {(c, i) => (
                <button
                  class="ink-swatch"
                  classList={{ active: colour() === c.id }}
                  title={`${c.label} (${i() + 1})`}
                  aria-label={`${c.label} (${i() + 1})`}
                  aria-pressed={colour() === c.id}
                  onClick={() => chooseColour(c.id)}
                >
                  <i style={{ background: c.id === "ink" ? "var(--ink-stroke, #e8e6e1)" : c.id }} />
                </button>
              )}
            </For>
          </div>
          <div class="ink-group">
            <For each={SIZES}>
              {(s) => (
                <button
                  class="ink-size"
                  classList={{ active: inkSize() === s }}
                  title={`${sizeLabel(s)} ([ e ])`}
                  aria-label={sizeLabel(s)}
                  aria-pressed={inkSize() === s}
                  onClick={() => setInkSize(s)}
                >
                  <i style={{ width: `${s * 1.6 + 2}px`, height: `${s * 1.6 + 2}px` }} />
                </button>
              )}
            </For>
          </div>
          <div class="ink-group">
            <button
              class="ink-tool"
              title="Desfazer (Ctrl+Z)"
              aria-label="Desfazer"
              disabled={history().undo.length === 0}
              onClick={() => run({ type: "undo" })}
            >
              <Icon name="undo" size={17} />
            </button>
            <button
              class="ink-tool"
              title="Refazer (Ctrl+Shift+Z)"
              aria-label="Refazer"
              disabled={history().redo.length === 0}
              onClick={() => run({ type: "redo" })}
            >
              <Icon name="redo" size={17} />
            </button>
            <button
              class="ink-tool"
              classList={{ active: inkGrid() }}
              title="Grade (G)"
              aria-label="Grade"
              aria-pressed={inkGrid()}
              onClick={() => setInkGrid(!inkGrid())}
            >
              <Icon name="grid" size={17} />
            </button>
            <button
              class="ink-tool"
              classList={{ active: inkPenOnly() }}
              title="Só caneta: o toque move o quadro (rejeição de palma)"
              aria-label="Só caneta"
              aria-pressed={inkPenOnly()}
              onClick={() => setInkPenOnly(!inkPenOnly())}
            >
              <Icon name="pen" size={15} />
              <Icon name="hand" size={12} class="ink-sub" />
            </button>
            <button
              class="ink-tool"
              title="Limpar quadro (Shift+Del)"
              aria-label="Limpar quadro"
              disabled={empty()}
              onClick={clear}
            >
              <Icon name="trash" size={17} />
            </button>
            <button
              ref={keysButton}
              class="ink-tool"
              classList={{ active: showKeys() }}
              title="Atalhos de teclado"
              aria-label="Atalhos de teclado"
              aria-expanded={showKeys()}
              onClick={() => setShowKeys(!showKeys())}
            >
              <Icon name="keyboard" size={17} />
            </button>
          </div>
        </div>
        {/* The shortcuts open over the drawing area, under the toolbar however many rows it takes. */}
        <div class="ink-stage">
          <Show when={showKeys()}>
            <div ref={keysPanel} class="ink-keys" role="dialog" aria-label="Atalhos do quadro">
              <header>
                <strong>Atalhos do quadro</strong>
                <button class="icon-btn" title="Fechar (Esc)" aria-label="Fechar" onClick={closeKeys}>
                  <Icon name="x" size={15} />
                </button>
              </header>
              <p>
                Mapeie os botões da sua caneta para essas teclas no driver da mesa digitalizadora. A ponta de borracha
                da caneta já apaga sozinha.
              </p>
              <table>
                <tbody>
                  <For each={SHORTCUTS}>
                    {([keys, action]) => (
                      <tr>
                        <td>
                          <For each={keys.split(/, | ou /)}>{(k) => <kbd>{k}</kbd>}</For>
                        </td>
                        <td>{action}</td>
                      </tr>
                    )}
                  </For>
                </tbody>
              </table>
            </div>
          </Show>
          <div
            ref={surface}
            class="ink-surface"
            classList={{ panning: panning(), hand: tool() === "hand" || spaceHeld(), eraser: tool() === "eraser" }}
            onWheel={onWheel}
          >
            <canvas ref={baseCanvas} class="ink-base" />
            <canvas
              ref={liveCanvas}
              class="ink-live"
              data-testid="ink-canvas"
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerUp}
              onPointerCancel={onPointerUp}
              onContextMenu={(e) => e.preventDefault()}
            />
            <Show when={empty()}>
              <p class="ink-hint">
                Resolva aqui com a caneta. Para mover o quadro, role, segure Espaço ou use o botão do meio.
              </p>
            </Show>
          </div>
        </div>
      </div>
    </aside>
  );
}
