// The knowledge graph: every idea learned is a node, every premise link an edge, laid out by
// a small force simulation on a canvas and coloured by how likely the learner still
// remembers each idea. Pan, zoom, drag, highlight, subject filter, and the selected idea's card.
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import * as cmd from "../../api/commands";
import type { Node as GraphNode } from "../../api/commands";
import { graph, sessions, setGraph, setSessions } from "../../api/store";
import { clipText } from "../../components/message/bounds";
import { EmptyState, Screen } from "../../shell/Screen";
import { homeCrumb } from "../../shell/TopBar";
import { drawFrame, labelFont, type Palette } from "./draw";
import { NodeCard } from "./NodeCard";
import { createSim, DRAG_TEMPERATURE, isWarm, step, wake, type Sim } from "./sim";
import {
  CARD_INSET,
  centredOn,
  countsText,
  DRAG_SLOP,
  EDGE_GAP,
  hitTest,
  ideaBox,
  placeCard,
  MEMORY,
  MEMORY_ORDER,
  nodeFill,
  passesFilters,
  subjectsOf,
  toGraph,
  zoomAt,
  type Box,
  type Corner,
  type Idea,
  type View,
} from "./view";
import "./graph.css";

/** How many of the selected idea's neighbours, the nearest, the card's placement keeps in sight. */
const PLACED_NEIGHBOURS = 16;
/** Delay before a route's focus is applied, once the graph is there. */
const FOCUS_DELAY_MS = 400;

interface Drag {
  /** The pressed body, or -1 for a pan. */
  body: number;
  pointer: number;
  startX: number;
  startY: number;
  startPan: [number, number];
  moved: boolean;
}

function themePalette(): Palette {
  const css = getComputedStyle(document.documentElement);
  const read = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  return { text: read("--text", "#f3f2ef"), line: read("--line-2", "#2f2f34"), muted: read("--muted", "#8d8d92") };
}

export default function GraphScreen(props: { focus?: string }) {
  const [recall, setRecall] = createSignal<Map<string, number | null>>(new Map());
  const [fetched, setFetched] = createSignal(false);
  const [highlight, setHighlight] = createSignal("");
  const [subject, setSubject] = createSignal("");
  const [selected, setSelected] = createSignal<string | null>(null);
  const [hovered, setHovered] = createSignal(-1);
  const [sim, setSim] = createSignal<Sim>(createSim([], []), { equals: false });
  const [corner, setCorner] = createSignal<Corner>("top-right");

  const nodes = () => graph().nodes;
  const byId = createMemo(() => new Map(nodes().map((n) => [n.id, n])));
  const subjects = createMemo(() => subjectsOf(sessions()));
  const subjectOf = createMemo(() => new Map(sessions().map((s) => [s.id, s.subject])));

  let canvas!: HTMLCanvasElement;
  let stage!: HTMLDivElement;
  let view: View = { panX: 0, panY: 0, zoom: 1 };
  let size = { width: 0, height: 0, dpr: 1 };
  let palette: Palette = { text: "#f3f2ef", line: "#2f2f34", muted: "#8d8d92" };
  let drag: Drag | null = null;
  let frameRequest = 0;
  let animating = false;
  let alive = true;

  // What each body looks like, kept in arrays the frame reads.
  const fills = createMemo(() => {
    const r = recall();
    return sim().ids.map((id) => nodeFill(r, id, palette.muted));
  });
  const passes = createMemo(() => {
    const s = sim();
    const map = byId();
    const out = new Uint8Array(s.ids.length);
    s.ids.forEach((id, i) => {
      const node = map.get(id);
      out[i] = node && passesFilters(node, subjectOf(), subject(), highlight()) ? 1 : 0;
    });
    return out;
  });
  const labels = createMemo(() => sim().ids.map((id) => clipText(byId().get(id)?.label ?? "")));
  const selectedIndex = () => {
    const id = selected();
    return id === null ? -1 : (sim().index.get(id) ?? -1);
  };
  // The bodies linked to the selected one, each once.
  const neighbourhood = createMemo(() => {
    const i = selectedIndex();
    const { links } = sim();
    const out = new Set<number>();
    if (i >= 0)
      for (let l = 0; l < links.length; l += 2) {
        if (links[l] === i) out.add(links[l + 1]);
        else if (links[l + 1] === i) out.add(links[l]);
      }
    return [...out];
  });
  // Label widths in 12-pixel type, for the selected idea and its neighbours.
  const labelWidths = new Map<string, number>();
  const ideaOf = (j: number): Idea => {
    const s = sim();
    const text = labels()[j] ?? "";
    let label = labelWidths.get(text);
    if (label === undefined) {
      const ctx = canvas.getContext("2d")!;
      ctx.font = labelFont(1);
      label = ctx.measureText(text).width;
      labelWidths.set(text, label);
    }
    return { x: s.x[j], y: s.y[j], degree: s.degree[j], label };
  };

  function draw() {
    const ctx = canvas?.getContext("2d");
    if (!ctx || size.width === 0) return;
    showSelectedAt();
    drawFrame(ctx, {
      sim: sim(),
      view,
      ...size,
      palette,
      fills: fills(),
      passes: passes(),
      labels: labels(),
      selected: selectedIndex(),
      hovered: hovered(),
    });
  }

  // Where the selected idea is on the canvas (its centre, in layout pixels), and where it and
  // its neighbours show ([label, left, top, right, bottom] each), for whoever looks for them
  // there: a test, an assistive tool.
  function showSelectedAt() {
    const i = selectedIndex();
    const s = sim();
    const at =
      i < 0
        ? undefined
        : `${Math.round(size.width / 2 + view.panX + s.x[i] * view.zoom)},${Math.round(size.height / 2 + view.panY + s.y[i] * view.zoom)}`;
    if (canvas.dataset.selectedAt !== at) {
      if (at === undefined) delete canvas.dataset.selectedAt;
      else canvas.dataset.selectedAt = at;
    }
    const shown =
      i < 0
        ? undefined
        : JSON.stringify(
            [i, ...neighbourhood()].map((j) => {
              const b = ideaBox(ideaOf(j), view, size.width, size.height);
              return [labels()[j], ...[b.left, b.top, b.right, b.bottom].map((v) => Math.round(v * 10) / 10)];
            }),
          );
    if (canvas.dataset.neighbourhood === shown) return;
    if (shown === undefined) delete canvas.dataset.neighbourhood;
    else canvas.dataset.neighbourhood = shown;
  }

  // The card stands over a corner of the canvas: the selected idea and its neighbours, circles
  // and labels, stay in sight beside it (see placeCard), when the idea is chosen, when the card
  // grows as its detail arrives, and when the window changes size.
  // Drawn at once: the observer reports before the grown card is painted.
  const cardSize = new ResizeObserver(() => keepBesideCard("near") && draw());
  onCleanup(() => cardSize.disconnect());
  function keepBesideCard(how: "near" | "centre"): boolean {
    const i = selectedIndex();
    const card = stage?.querySelector<HTMLElement>(".node-card");
    if (i < 0 || !card || size.width === 0) return false;
    const at = stage.getBoundingClientRect();
    const inStage = (r: DOMRect): Box => ({
      left: r.left - at.left,
      top: r.top - at.top,
      right: r.right - at.left,
      bottom: r.bottom - at.top,
    });
    const legendAt = stage.querySelector<HTMLElement>(".graph-legend")?.getBoundingClientRect();
    const legend = legendAt ? inStage(legendAt) : null;
    // In a canvas too narrow for the card and the legend side by side the card stops above the
    // legend, wherever it stands.
    const narrow = !!legend && legend.right + EDGE_GAP > size.width - CARD_INSET - card.offsetWidth;
    const room = narrow ? `${Math.max(0, legend.top - EDGE_GAP - CARD_INSET)}px` : "";
    if (card.style.maxHeight !== room) card.style.maxHeight = room;
    const s = sim();
    // The nearest neighbours only: past a few dozen they cannot all show beside the card, and
    // the placement's cost grows with the cube of their number.
    const distance = (j: number) => Math.hypot(s.x[j] - s.x[i], s.y[j] - s.y[i]);
    const near = [...neighbourhood()].sort((a, b) => distance(a) - distance(b)).slice(0, PLACED_NEIGHBOURS);
    const place = placeCard(
      view,
      {
        width: size.width,
        height: size.height,
        card: { width: card.offsetWidth, height: card.offsetHeight },
        corner: corner(),
        legend,
        selected: ideaOf(i),
        neighbours: near.map(ideaOf),
        points: s,
      },
      how,
    );
    const moved = place.view.panX !== view.panX || place.view.panY !== view.panY || place.view.zoom !== view.zoom;
    view = place.view;
    setCorner(place.corner);
    return moved;
  }
  createEffect(
    on(selected, () => {
      cardSize.disconnect();
      const card = stage?.querySelector<HTMLElement>(".node-card");
      if (card) cardSize.observe(card);
    }),
  );

  // Escape closes the card, as it closes the app's other cards, menus and dialogs, unless
  // something in front of it took the key (the quick search, a menu, dictation). A focus inside
  // the closing card goes back to the canvas the idea was picked on.
  function closeCard() {
    const card = stage.querySelector(".node-card");
    const active = document.activeElement;
    const within = !!card && !!active && card.contains(active);
    setSelected(null);
    if (within || !active || active === document.body) canvas.focus({ preventScroll: true });
  }
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || e.defaultPrevented || e.isComposing || selected() === null) return;
    e.preventDefault();
    closeCard();
  };
  window.addEventListener("keydown", onKey);
  onCleanup(() => window.removeEventListener("keydown", onKey));

  // One step and one drawing per display frame while the layout is warm or a node is held.
  function frame() {
    frameRequest = 0;
    if (!alive) return;
    const s = sim();
    if (isWarm(s) || (drag && drag.body >= 0)) {
      step(s, Math.random);
      draw();
      frameRequest = requestAnimationFrame(frame);
    } else {
      animating = false;
      canvas.dataset.moving = "false";
      draw();
    }
  }
  function animate() {
    if (animating || !alive) return;
    animating = true;
    // Lets a test (or a measurement) wait for the layout to come to rest.
    canvas.dataset.moving = "true";
    cancelAnimationFrame(frameRequest);
    frameRequest = requestAnimationFrame(frame);
  }
  // Without animation a change of view draws a single frame.
  function redraw() {
    if (animating || frameRequest || !alive) return;
    frameRequest = requestAnimationFrame(frame);
  }

  // Each time the view fetches the graph the layout starts again. The store's graph also
  // changes when the lists are loaded elsewhere (at start-up, after a deletion): the same
  // ideas and links again keep their places.
  let ownFetch = false;
  let layoutKey = "";
  createEffect(
    on(graph, (g) => {
      if (!fetched()) return;
      const key = JSON.stringify([g.nodes.map((n) => n.id), g.edges]);
      if (!ownFetch && key === layoutKey) return;
      ownFetch = false;
      layoutKey = key;
      setSim(createSim(g.nodes, g.edges));
      setHovered(-1);
      if (selected() !== null && !byId().has(selected()!)) setSelected(null);
      animate();
    }),
  );
  // Filters, recall, hover and selection change only the picture.
  createEffect(on([fills, passes, labels, selected, hovered], redraw, { defer: true }));

  function focusNode(id: string) {
    const i = sim().index.get(id);
    if (i === undefined) return;
    setSelected(id);
    view = centredOn(sim().x[i], sim().y[i], view.zoom);
    keepBesideCard("centre");
    redraw();
  }

  // A route's focus, 400 ms after the graph is there (the layout has unfolded a little by then).
  createEffect(() => {
    const id = props.focus;
    if (!id || !fetched()) return;
    const timer = setTimeout(() => focusNode(id), FOCUS_DELAY_MS);
    onCleanup(() => clearTimeout(timer));
  });

  // ------------------------------------------------------------------------------------------
  // Pointer

  const pointerAt = (e: { clientX: number; clientY: number }): [number, number] => {
    const r = canvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  };
  const hitAt = (e: PointerEvent) => {
    const [px, py] = pointerAt(e);
    const [gx, gy] = toGraph(view, size.width, size.height, px, py);
    return hitTest(sim(), gx, gy, view.zoom);
  };

  function onPointerDown(e: PointerEvent) {
    if (e.button !== 0) return;
    canvas.setPointerCapture(e.pointerId);
    const body = hitAt(e);
    drag = {
      body,
      pointer: e.pointerId,
      startX: e.clientX,
      startY: e.clientY,
      startPan: [view.panX, view.panY],
      moved: false,
    };
    if (body >= 0) sim().dragged = body;
  }

  function onPointerMove(e: PointerEvent) {
    if (!drag) {
      const hit = hitAt(e);
      canvas.style.cursor = hit >= 0 ? "pointer" : "grab";
      if (hit !== hovered()) setHovered(hit);
      return;
    }
    if (e.pointerId !== drag.pointer) return;
    const dx = e.clientX - drag.startX;
    const dy = e.clientY - drag.startY;
    if (!drag.moved && Math.abs(dx) + Math.abs(dy) > DRAG_SLOP) drag.moved = true;
    if (!drag.moved) return;
    if (drag.body >= 0) {
      const [px, py] = pointerAt(e);
      const [gx, gy] = toGraph(view, size.width, size.height, px, py);
      const s = sim();
      s.x[drag.body] = gx;
      s.y[drag.body] = gy;
      wake(s, DRAG_TEMPERATURE);
      animate();
    } else {
      view = { ...view, panX: drag.startPan[0] + dx, panY: drag.startPan[1] + dy };
      redraw();
    }
  }

  function onPointerUp(e: PointerEvent) {
    if (!drag || e.pointerId !== drag.pointer) return;
    const { body, moved } = drag;
    drag = null;
    sim().dragged = -1;
    if (canvas.hasPointerCapture(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
    if (!moved) {
      setSelected(body >= 0 ? sim().ids[body] : null);
      keepBesideCard("near");
    }
    redraw();
  }

  function onWheel(e: WheelEvent) {
    e.preventDefault();
    const [px, py] = pointerAt(e);
    view = zoomAt(view, e.deltaY, size.width, size.height, px, py);
    redraw();
  }

  // ------------------------------------------------------------------------------------------
  // Data and size

  onMount(() => {
    palette = themePalette();
    canvas.addEventListener("wheel", onWheel, { passive: false });
    const observer = new ResizeObserver(() => {
      const r = stage.getBoundingClientRect();
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      size = { width: r.width, height: r.height, dpr };
      canvas.width = Math.max(1, Math.round(r.width * dpr));
      canvas.height = Math.max(1, Math.round(r.height * dpr));
      keepBesideCard("near");
      draw();
    });
    observer.observe(stage);
    onCleanup(() => {
      observer.disconnect();
      canvas.removeEventListener("wheel", onWheel);
    });
    Promise.all([cmd.graphGet(), cmd.sessionsList(), cmd.graphRecall()])
      .then(([g, list, entries]) => {
        if (!alive) return;
        setRecall(new Map(entries));
        setSessions(list);
        setFetched(true);
        ownFetch = true;
        setGraph(g);
      })
      .catch(() => {
        // The view keeps the graph the store already had.
        if (!alive) return;
        setFetched(true);
        ownFetch = true;
        setGraph({ ...graph() });
      });
  });
  onCleanup(() => {
    alive = false;
    cancelAnimationFrame(frameRequest);
  });

  const selectedNode = () => {
    const id = selected();
    return id === null ? undefined : byId().get(id);
  };

  return (
    <Screen crumbs={[homeCrumb, { label: "Grafo de conhecimento" }]} class="graph-screen">
      <div class="graph-bar">
        <input
          class="input graph-highlight"
          placeholder="Destacar no grafo"
          aria-label="Destacar no grafo"
          value={highlight()}
          onInput={(e) => setHighlight(e.currentTarget.value)}
        />
        <Show when={subjects().length > 0}>
          <select
            class="input graph-subject"
            aria-label="Matéria"
            value={subject()}
            onChange={(e) => setSubject(e.currentTarget.value)}
          >
            <option value="">Todas as matérias</option>
            <For each={subjects()}>{(s) => <option value={s}>{s}</option>}</For>
          </select>
        </Show>
        <span class="graph-counts">{countsText(nodes().length, graph().edges.length)}</span>
      </div>
      <div class="graph-stage" ref={stage}>
        <canvas
          ref={canvas}
          class="graph-canvas"
          classList={{ hidden: nodes().length === 0 }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          onPointerLeave={() => !drag && hovered() !== -1 && setHovered(-1)}
          tabIndex={-1}
          role="img"
          aria-label="Grafo de conhecimento"
        />
        <Show
          when={nodes().length > 0}
          fallback={
            <EmptyState icon="graph" title="Ainda vazio">
              <p class="hint">
                Cada coisa que você aprende numa sessão vira uma proposição aqui, ligada às suas premissas.
              </p>
            </EmptyState>
          }
        >
          <ul class="graph-legend" aria-label="Memória">
            <For each={MEMORY_ORDER}>
              {(cls) => (
                <li>
                  <span class="graph-dot" style={{ background: MEMORY[cls].colour }} />
                  {MEMORY[cls].label}
                </li>
              )}
            </For>
          </ul>
        </Show>
        <Show when={selectedNode()} keyed>
          {(node: GraphNode) => (
            <NodeCard
              node={node}
              edges={graph().edges}
              byId={byId()}
              corner={corner()}
              onClose={closeCard}
              onFocus={focusNode}
            />
          )}
        </Show>
      </div>
    </Screen>
  );
}
