// The lesson map: the tutor's plan as layered steps with arrows from each step to those that
// build on it, a progress bar, a legend, pan and zoom, and an enlarged view in a dialog.
//
// Mounting: the session view puts <LessonMap plan={session.plan} /> in its "Mapa da lição"
// side panel; the component brings its own empty text, progress, legend and dialog.
import { createMemo, createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import type { LessonPlan } from "../../tutor/protocol";
import { Icon } from "../icons/Icon";
import { clipText } from "../message/bounds";
import { more } from "../message/labels";
import {
  edgePath,
  IDENTITY,
  isIdentity,
  LARGE_NODE_H,
  stepsNotDrawn,
  drawnPlan,
  layoutPlan,
  LEGEND,
  lineY,
  MAX_ZOOM,
  MIN_ZOOM,
  NODE_W,
  PANEL_NODE_H,
  planProgress,
  statusLabel,
  wheelFactor,
  wrapLabel,
  zoomAbout,
  type PlanLayout,
  type ViewTransform,
} from "./layout";
import "./planmap.css";
import { focusLater, holdFocus, pageFocusSoon } from "../../lib/focus";

export interface LessonMapProps {
  plan: LessonPlan | null | undefined;
}

export interface LessonMapViewProps {
  plan: LessonPlan;
  layout: PlanLayout;
  /** Most label lines per step. */
  lines: number;
  class?: string;
  /** Shows the "Ampliar mapa" button when given. */
  onExpand?: () => void;
}

const MARGIN = 8;

/** The drawing with its zoom tools; the wheel zooms about the pointer and a drag pans. */
export function LessonMapView(props: LessonMapViewProps) {
  let svg!: SVGSVGElement;
  const [t, setT] = createSignal<ViewTransform>(IDENTITY);
  const h = () => props.layout.nodeHeight;
  const viewBox = () => `${-MARGIN} ${-MARGIN} ${props.layout.width + 2 * MARGIN} ${props.layout.height + 2 * MARGIN}`;

  // Screen position to drawing coordinates (the view box, before the transform).
  const toDrawing = (clientX: number, clientY: number) => {
    const m = svg.getScreenCTM();
    if (!m) return { x: 0, y: 0 };
    const p = new DOMPoint(clientX, clientY).matrixTransform(m.inverse());
    return { x: p.x, y: p.y };
  };
  const zoomCentre = (factor: number) =>
    setT((cur) => zoomAbout(cur, factor, props.layout.width / 2, props.layout.height / 2));

  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const p = toDrawing(e.clientX, e.clientY);
    setT((cur) => zoomAbout(cur, wheelFactor(e.deltaY, e.ctrlKey), p.x, p.y));
  };

  let drag: { id: number; x: number; y: number; start: ViewTransform } | undefined;
  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0 && e.button !== 1) return;
    e.preventDefault();
    svg.setPointerCapture(e.pointerId);
    const p = toDrawing(e.clientX, e.clientY);
    drag = { id: e.pointerId, x: p.x, y: p.y, start: t() };
  };
  const onPointerMove = (e: PointerEvent) => {
    if (!drag || drag.id !== e.pointerId) return;
    const p = toDrawing(e.clientX, e.clientY);
    setT({ ...drag.start, x: drag.start.x + p.x - drag.x, y: drag.start.y + p.y - drag.y });
  };
  const endDrag = (e: PointerEvent) => {
    if (drag?.id === e.pointerId) drag = undefined;
  };

  return (
    <div class={"plan-map" + (props.class ? " " + props.class : "")}>
      <svg
        ref={svg}
        class="plan-map-svg"
        viewBox={viewBox()}
        role="img"
        aria-label="Mapa da lição"
        onWheel={onWheel}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onDblClick={() => setT(IDENTITY)}
      >
        <defs>
          <marker id="plan-arrow" viewBox="0 0 8 8" refX="7" refY="4" markerWidth="7" markerHeight="7" orient="auto">
            <path d="M0 0L8 4L0 8z" class="plan-arrowhead" />
          </marker>
        </defs>
        <g transform={`translate(${t().x} ${t().y}) scale(${t().k})`}>
          <For each={props.layout.edges}>
            {(e) => <path class="plan-edge" d={edgePath(e, h())} marker-end="url(#plan-arrow)" />}
          </For>
          <For each={props.plan.nodes}>
            {(node) => {
              const pos = () => props.layout.positions.get(node.id)!;
              const label = clipText(node.label ?? node.id);
              const lines = () => wrapLabel(label, props.lines);
              return (
                <g class={`plan-node ${node.status ?? ""}`} transform={`translate(${pos().x} ${pos().y})`}>
                  <title>{`${label} (${statusLabel(node.status)})`}</title>
                  <rect width={NODE_W} height={h()} rx="8" />
                  <For each={lines()}>
                    {(line, i) => (
                      <text x={NODE_W / 2} y={lineY(h(), i(), lines().length)} text-anchor="middle">
                        {line}
                      </text>
                    )}
                  </For>
                </g>
              );
            }}
          </For>
        </g>
      </svg>
      <div class="plan-tools">
        <button
          class="icon-btn"
          title="Afastar"
          aria-label="Afastar"
          disabled={t().k <= MIN_ZOOM}
          onClick={() => zoomCentre(1 / 1.3)}
        >
          <Icon name="minus" size={16} />
        </button>
        <span class="plan-zoom">{Math.round(t().k * 100)}%</span>
        <button
          class="icon-btn"
          title="Aproximar"
          aria-label="Aproximar"
          disabled={t().k >= MAX_ZOOM}
          onClick={() => zoomCentre(1.3)}
        >
          <Icon name="plus" size={16} />
        </button>
        {/* Its place is kept while it is hidden: showing it moves no other tool from under the pointer. */}
        <button
          class="icon-btn plan-reset"
          classList={{ idle: isIdentity(t()) }}
          title="Enquadrar (duplo clique)"
          aria-label="Enquadrar"
          disabled={isIdentity(t())}
          onClick={() => setT(IDENTITY)}
        >
          <Icon name="target" size={16} />
        </button>
        <Show when={props.onExpand}>
          <button class="icon-btn" title="Ampliar mapa" aria-label="Ampliar mapa" onClick={() => props.onExpand?.()}>
            <Icon name="expand" size={16} />
          </button>
        </Show>
      </div>
    </div>
  );
}

function Progress(props: { percent: number }) {
  return (
    <div class="plan-progress">
      <div class="plan-bar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow={props.percent}>
        <div style={{ width: `${props.percent}%` }} />
      </div>
      <span>{props.percent}%</span>
    </div>
  );
}

function Legend() {
  return (
    <ul class="plan-legend">
      <For each={LEGEND}>
        {(status) => (
          <li>
            <i class={`plan-swatch ${status}`} />
            {statusLabel(status)}
          </li>
        )}
      </For>
    </ul>
  );
}

/** The whole side-panel content of the session view's "Mapa da lição". */
export function LessonMap(props: LessonMapProps) {
  const [expanded, setExpanded] = createSignal(false);
  const hasNodes = () => (props.plan?.nodes.length ?? 0) > 0;
  // The progress counts every step; the map draws the first ones.
  const plan = createMemo(() => drawnPlan(props.plan));
  const panelLayout = createMemo(() => layoutPlan(plan(), PANEL_NODE_H));
  const largeLayout = createMemo(() => layoutPlan(plan(), LARGE_NODE_H));
  const progress = () => planProgress(props.plan);
  const hidden = () => stepsNotDrawn(props.plan);
  const More = () => (
    <Show when={hidden() > 0}>
      <p class="plan-more">{more(hidden(), "passo", "passos")}</p>
    </Show>
  );

  return (
    <Show
      when={hasNodes()}
      fallback={<p class="plan-empty">O plano aparece aqui depois que o tutor entender de onde você está partindo.</p>}
    >
      <div class="lesson-map">
        <Progress percent={progress()} />
        <LessonMapView plan={plan()!} layout={panelLayout()} lines={2} onExpand={() => setExpanded(true)} />
        <More />
        <Legend />
      </div>
      <Show when={expanded()}>
        <MapDialog onClose={() => setExpanded(false)}>
          <Progress percent={progress()} />
          <Legend />
          <LessonMapView plan={plan()!} layout={largeLayout()} lines={4} class="large" />
          <More />
        </MapDialog>
      </Show>
    </Show>
  );
}

function MapDialog(props: { onClose: () => void; children: JSX.Element }) {
  let dialog!: HTMLDivElement;
  let closeButton!: HTMLButtonElement;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      props.onClose();
    }
  };
  window.addEventListener("keydown", onKey, true);
  onCleanup(() => window.removeEventListener("keydown", onKey, true));
  onMount(() => onCleanup(holdFocus(dialog)));
  focusLater(() => closeButton, pageFocusSoon);
  return (
    <Portal>
      <div class="plan-backdrop" onClick={(e) => e.target === e.currentTarget && props.onClose()}>
        <div ref={dialog} class="plan-dialog" role="dialog" aria-modal="true" aria-label="Mapa da lição ampliado">
          <header>
            <h2>Mapa da lição</h2>
            <button
              ref={closeButton}
              class="icon-btn"
              title="Fechar (Esc)"
              aria-label="Fechar"
              onClick={() => props.onClose()}
            >
              <Icon name="x" />
            </button>
          </header>
          <div class="plan-dialog-body">{props.children}</div>
        </div>
      </div>
    </Portal>
  );
}
