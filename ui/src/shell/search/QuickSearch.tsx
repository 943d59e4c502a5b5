// The quick search of the top bar: finds sessions, conversation messages, learned ideas and
// PDF passages, offers the main actions by name, and as the last choice starts a tutor
// session about the typed text. Ctrl+K focuses it from anywhere; it is used by keyboard.
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show, type JSX } from "solid-js";
import { search, type SearchResults } from "../../api/commands";
import { navigate, reviewStats, sessions, setGoalSeed } from "../../api/store";
import { Icon, type IconName } from "../../components/icons/Icon";
import { pickPdfFiles } from "../../components/pdf/importer";
import { formatAgo } from "../../lib/format";
import { dotKind, messageCount, phaseLabel } from "../drawer";
import { goHome, openSettings } from "../nav";
import { buildMenu, type ActionId, type Item, type Target } from "./items";
import { queryWords, type Segment } from "./query";
import { createSearcher } from "./searcher";
import "./search.css";

/**
 * Set when Ctrl+K comes while no screen shows the field (a screen loading for the first time
 * has no top bar yet): the field takes the focus as soon as it is there.
 */
let focusWanted = false;

/** Ctrl+K: the field takes the focus with its text selected, now or once it is shown. */
export function focusQuickSearch(): void {
  const field = document.getElementById("quick-search") as HTMLInputElement | null;
  focusWanted = !field;
  field?.focus();
  field?.select();
}

/** The menu stays this long after the field loses the focus, so that a click on it still counts. */
const CLOSE_DELAY_MS = 120;

function runAction(id: ActionId): void {
  switch (id) {
    case "home":
      return goHome();
    case "review":
      return void navigate({ name: "review" });
    case "import":
      return pickPdfFiles();
    case "library":
      return void navigate({ name: "library" });
    case "graph":
      return void navigate({ name: "graph" });
    case "account":
    case "voice":
    case "tutor":
    case "reading":
      return openSettings(id);
  }
}

function go(target: Target): void {
  switch (target.to) {
    case "session":
      return void navigate(
        target.focus ? { name: "session", id: target.id, focus: target.focus } : { name: "session", id: target.id },
      );
    case "graph":
      return void navigate({ name: "graph", focus: target.focus });
    case "library":
      return void navigate({ name: "library", doc: target.doc, page: target.page });
    case "action":
      return runAction(target.id);
    case "tutor":
      setGoalSeed(target.goal);
      return goHome();
  }
}

/** Text with its marked pieces in <mark>; always set as text. */
function Marked(props: { segments: Segment[] }) {
  return <For each={props.segments}>{(s) => (s.mark ? <mark>{s.text}</mark> : s.text)}</For>;
}

// Rows are made anew with each list, so the view of a row never changes under it.
function ItemBody(props: { item: Item }) {
  const v = props.item.view;
  const Row = (p: { icon: JSX.Element; title: JSX.Element; sub?: JSX.Element; hint?: string }) => (
    <>
      <span class="qs-icon">{p.icon}</span>
      <span class="qs-text">
        <span class="qs-title">{p.title}</span>
        <Show when={p.sub !== undefined}>
          <span class="qs-sub">{p.sub}</span>
        </Show>
      </span>
      <Show when={p.hint}>
        <kbd class="qs-hint">{p.hint}</kbd>
      </Show>
    </>
  );
  const icon = (name: IconName) => <Icon name={name} size={16} />;
  switch (v.kind) {
    case "recent":
      return (
        <Row
          icon={<span class={`dot dot-${dotKind(v.session)}`} />}
          title={
            <>
              {v.session.title}
              <span class="qs-meta">
                {" · "}
                {phaseLabel(v.session)} · {messageCount(v.session.message_count)} · {formatAgo(v.session.updated_at)}
              </span>
            </>
          }
        />
      );
    case "action":
      return <Row icon={icon(v.icon)} title={<Marked segments={v.label} />} hint={v.hint} />;
    case "session":
      return <Row icon={icon("layers")} title={<Marked segments={v.title} />} sub={<Marked segments={v.goal} />} />;
    case "message":
      return (
        <Row
          icon={icon(v.role === "user" ? "pen" : "sparkle")}
          title={<Marked segments={v.snippet} />}
          sub={`${v.role === "user" ? "Você" : "Tutor"} em ${v.sessionTitle}`}
        />
      );
    case "idea":
      return <Row icon={icon("graph")} title={<Marked segments={v.label} />} sub={<Marked segments={v.statement} />} />;
    case "passage":
      return <Row icon={icon("book")} title={<Marked segments={v.snippet} />} sub={`${v.docTitle} · p. ${v.page}`} />;
    case "tutor":
      return <Row icon={icon("sparkle")} title={`Aprender sobre “${v.query}”`} sub="Começa uma sessão com o tutor" />;
  }
}

export function QuickSearch() {
  let field!: HTMLInputElement;
  onMount(() => {
    if (!focusWanted) return;
    focusWanted = false;
    field.focus();
    field.select();
  });
  let list!: HTMLDivElement;
  const [text, setText] = createSignal("");
  const [open, setOpen] = createSignal(false);
  const [answer, setAnswer] = createSignal<{ query: string; results: SearchResults } | null>(null);
  const [active, setActive] = createSignal(0);
  let closeTimer: ReturnType<typeof setTimeout> | undefined;

  const searcher = createSearcher(search, (query, results) => setAnswer(results ? { query, results } : null));
  onCleanup(() => {
    searcher.dispose();
    clearTimeout(closeTimer);
  });

  const query = () => text().trim();
  createEffect(on(query, (q) => searcher.setQuery(q)));

  const menu = createMemo(() => {
    const q = query();
    const a = answer();
    return buildMenu({
      query: q,
      words: queryWords(q),
      results: a && a.query === q ? a.results : null,
      sessions: sessions(),
      due: reviewStats()?.due ?? 0,
    });
  });
  const items = () => menu().items;
  // A new list starts on its first item.
  createEffect(on(items, () => setActive(0)));
  createEffect(() => {
    const i = active();
    if (open()) list?.querySelector(`[data-index="${i}"]`)?.scrollIntoView({ block: "nearest" });
  });

  const show = () => {
    clearTimeout(closeTimer);
    setOpen(true);
  };
  const run = (item: Item | undefined) => {
    if (!item) return;
    setText("");
    setOpen(false);
    field.blur();
    go(item.target);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      show();
      const last = items().length - 1;
      setActive((i) => Math.max(0, Math.min(last, i + (e.key === "ArrowDown" ? 1 : -1))));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (open()) run(items()[active()]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      field.blur();
    }
  };

  return (
    <div class="quick-search-wrap">
      <label class="quick-search">
        <Icon name="search" size={15} class="quick-search-icon" />
        <input
          ref={field}
          id="quick-search"
          class="quick-search-input"
          placeholder="Buscar ou fazer algo"
          autocomplete="off"
          spellcheck={false}
          role="combobox"
          aria-expanded={open()}
          aria-controls="quick-search-menu"
          aria-activedescendant={open() ? `qs-item-${active()}` : undefined}
          value={text()}
          onFocus={show}
          onInput={(e) => {
            setText(e.currentTarget.value);
            show();
          }}
          onBlur={() => {
            clearTimeout(closeTimer);
            closeTimer = setTimeout(() => setOpen(false), CLOSE_DELAY_MS);
          }}
          onKeyDown={onKeyDown}
        />
        <kbd>Ctrl K</kbd>
      </label>
      <Show when={open()}>
        <div class="qs-menu" id="quick-search-menu">
          <div class="qs-list" role="listbox" aria-label="Resultados" ref={list}>
            <For each={items()}>
              {(item, i) => (
                <>
                  <Show when={i() === 0 || items()[i() - 1].group !== item.group}>
                    <Show when={item.group === "Tutor" && menu().status}>
                      <p class="qs-status">
                        {menu().status === "searching"
                          ? "Procurando…"
                          : "Nada nas sessões, nas conversas, nas ideias ou nos PDFs."}
                      </p>
                    </Show>
                    <h4 class="qs-group">{item.group}</h4>
                  </Show>
                  <div
                    id={`qs-item-${i()}`}
                    data-index={i()}
                    class="qs-item"
                    classList={{ active: active() === i() }}
                    role="option"
                    aria-selected={active() === i()}
                    onMouseMove={() => active() !== i() && setActive(i())}
                    onMouseDown={(e) => {
                      // Runs before the field loses the focus.
                      e.preventDefault();
                      run(item);
                    }}
                  >
                    <ItemBody item={item} />
                  </div>
                </>
              )}
            </For>
          </div>
          <div class="qs-foot">
            <span>
              <kbd>↑</kbd>
              <kbd>↓</kbd> navegar
            </span>
            <span>
              <kbd>Enter</kbd> abrir
            </span>
            <span>
              <kbd>Esc</kbd> fechar
            </span>
          </div>
        </div>
      </Show>
    </div>
  );
}
