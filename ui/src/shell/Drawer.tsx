// The sessions drawer: the learner's sessions, filtered and grouped by date or subject.
import { createEffect, createMemo, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import type { Session } from "../api/commands";
import { drawerGroup, setDrawerGroup, setDrawerOpen } from "../api/prefs";
import { navigate, route, sessions, settings, usageSummary } from "../api/store";
import { Icon } from "../components/icons/Icon";
import { formatCost, formatWhen } from "../lib/format";
import {
  dotKind,
  emptyText,
  filterSessions,
  groupByDate,
  groupBySubject,
  listWindow,
  messageCount,
  phaseLabel,
  sessionCount,
} from "./drawer";
import { goHome } from "./nav";
import { drawerShown } from "./room";
import { trashSession } from "./trash";

function SessionItem(props: { session: Session }) {
  const s = () => props.session;
  const current = () => {
    const r = route();
    return r.name === "session" && r.id === s().id;
  };
  const open = () => navigate({ name: "session", id: s().id });
  return (
    <li class="drawer-item" classList={{ current: current() }}>
      <button class="drawer-item-main" title={s().goal} aria-current={current() ? "page" : undefined} onClick={open}>
        <span class="drawer-item-title">
          <span class={`dot dot-${dotKind(s())}`} aria-hidden="true" />
          <span class="drawer-item-text">{s().title}</span>
        </span>
        {/* The time or day is never cut: the phase and the count give way first. */}
        <span class="drawer-item-meta">
          <span class="drawer-item-state">
            {phaseLabel(s())} · {messageCount(s().message_count)}
          </span>
          <span class="drawer-item-when">
            {"\u00a0·\u00a0"}
            {formatWhen(s().updated_at)}
          </span>
        </span>
      </button>
      <button
        class="icon-btn drawer-item-trash"
        title="Apagar sessão"
        aria-label={`Apagar ${s().title}`}
        onClick={() => void trashSession(s()).catch(() => {})}
      >
        <Icon name="trash" size={16} />
      </button>
    </li>
  );
}

/** Pixels drawn above and below the list's visible part, so a quick scroll shows no gap. */
const EXTRA_PX = 600;

export function Drawer() {
  const [filter, setFilter] = createSignal("");
  const shown = createMemo(() => filterSessions(sessions(), filter()));
  const groups = createMemo(() => (drawerGroup() === "subject" ? groupBySubject(shown()) : groupByDate(shown())));
  // Only the part of the list in view is in the page; the heights of a heading and an item are
  // read from the first ones drawn (estimates until then).
  let list!: HTMLDivElement;
  const [view, setView] = createSignal({ top: 0, height: 1000 });
  const [heights, setHeights] = createSignal({ group: 33, item: 52 });
  const band = createMemo(() => listWindow(groups(), heights(), view().top, view().height, EXTRA_PX));
  // Sections by their label, so that scrolling keeps the items already drawn.
  const labels = createMemo(() => band().groups.map((g) => g.label));
  const groupShown = (label: string) => band().groups.find((g) => g.label === label);
  const readView = () => setView({ top: list.scrollTop, height: list.clientHeight || 1000 });
  onMount(() => {
    const resized = new ResizeObserver(readView);
    resized.observe(list);
    onCleanup(() => resized.disconnect());
  });
  createEffect(() => {
    band();
    const item = list.querySelector<HTMLElement>(".drawer-item");
    const heading = list.querySelector<HTMLElement>(".drawer-group-block h3");
    const h = heights();
    const next = {
      item: item?.offsetHeight || h.item,
      group: heading
        ? heading.offsetHeight +
          parseFloat(getComputedStyle(heading).marginTop) +
          parseFloat(getComputedStyle(heading).marginBottom)
        : h.group,
    };
    if (next.item !== h.item || next.group !== h.group) setHeights(next);
  });
  const ownTutor = () => {
    const t = settings()?.teacher;
    return t !== undefined && t.provider_id !== "vardel";
  };
  return (
    <aside class="drawer" classList={{ open: drawerShown() }} aria-hidden={!drawerShown()} inert={!drawerShown()}>
      <div class="drawer-inner">
        <div class="drawer-head">
          <h2>Sessões</h2>
          <button
            class="icon-btn"
            title="Recolher (Ctrl+B)"
            aria-label="Recolher sessões"
            onClick={() => setDrawerOpen(false)}
          >
            <Icon name="sidebar" size={18} />
          </button>
        </div>
        <button class="btn drawer-new" onClick={goHome}>
          <Icon name="plus" size={16} />
          <span>Novo objetivo</span>
          <kbd>Ctrl N</kbd>
        </button>
        <div class="drawer-filter">
          <Icon name="search" size={15} />
          <input
            class="drawer-filter-input"
            placeholder="Filtrar sessões"
            aria-label="Filtrar sessões"
            value={filter()}
            onInput={(e) => setFilter(e.currentTarget.value)}
          />
        </div>
        <div class="segmented drawer-group" role="radiogroup" aria-label="Agrupar sessões">
          <button role="radio" aria-checked={drawerGroup() === "date"} onClick={() => setDrawerGroup("date")}>
            Por data
          </button>
          <button role="radio" aria-checked={drawerGroup() === "subject"} onClick={() => setDrawerGroup("subject")}>
            Por matéria
          </button>
        </div>
        <div class="drawer-list" ref={list} onScroll={readView}>
          <Show when={shown().length > 0} fallback={<p class="drawer-empty">{emptyText(sessions().length > 0)}</p>}>
            <div style={{ "padding-top": `${band().before}px`, "padding-bottom": `${band().after}px` }}>
              <For each={labels()}>
                {(label) => (
                  <section class="drawer-group-block">
                    <Show when={groupShown(label)?.heading}>
                      <h3>{label}</h3>
                    </Show>
                    <ul>
                      <For each={groupShown(label)?.sessions ?? []}>{(s) => <SessionItem session={s} />}</For>
                    </ul>
                  </section>
                )}
              </For>
            </div>
          </Show>
        </div>
        <div class="drawer-foot">
          {sessionCount(sessions().length)}
          <Show when={ownTutor()}>
            {" · "}
            {formatCost(usageSummary()?.total_cost ?? 0)}
            {" gastos"}
          </Show>
        </div>
      </div>
    </aside>
  );
}
