// The card of the selected idea: its statement, how firmly it is remembered, the ideas it
// rests on and those resting on it, and the ways to review it or to go back to where it
// was learned.
import { createResource, For, Show } from "solid-js";
import { nodeDetail, type Edge, type Node as GraphNode } from "../../api/commands";
import { navigate } from "../../api/store";
import { Icon } from "../../components/icons/Icon";
import { MarkdownView } from "../../components/message";
import { clipText, MAX_TIP_LINE_CHARS } from "../../components/message/bounds";
import { MEMORY, memoryLine, neighbours, type Corner } from "./view";

export function NodeCard(props: {
  node: GraphNode;
  edges: readonly Edge[];
  byId: ReadonlyMap<string, GraphNode>;
  /** The corner of the canvas it stands at. */
  corner: Corner;
  onClose: () => void;
  onFocus: (id: string) => void;
}) {
  const [detail] = createResource(
    () => props.node.id,
    (id) => nodeDetail(id),
  );
  const links = () => neighbours(props.node.id, props.edges, props.byId);
  const card = () => (detail.error ? null : (detail()?.card ?? null));
  const memory = () => {
    const c = card();
    return c ? memoryLine(c, Date.now()) : null;
  };
  const origin = () => (detail.error ? null : (detail()?.origin ?? null));
  const learnedIn = () => (detail.error ? [] : (detail()?.sessions ?? []));

  const LinkList = (p: { title: string; nodes: GraphNode[] }) => (
    <Show when={p.nodes.length > 0}>
      <section class="node-card-links">
        <h4>{p.title}</h4>
        <ul>
          <For each={p.nodes}>
            {(n) => (
              <li>
                <button
                  class="node-link"
                  title={clipText(n.statement, MAX_TIP_LINE_CHARS)}
                  onClick={() => props.onFocus(n.id)}
                >
                  {clipText(n.label)}
                </button>
              </li>
            )}
          </For>
        </ul>
      </section>
    </Show>
  );

  return (
    <aside
      class="node-card"
      classList={{ "at-left": props.corner === "top-left", "at-bottom": props.corner === "bottom-right" }}
      aria-label={clipText(props.node.label)}
    >
      <div class="node-card-head">
        <h3>{clipText(props.node.label)}</h3>
        <button class="icon-btn" title="Fechar (Esc)" aria-label="Fechar" onClick={() => props.onClose()}>
          <Icon name="x" size={16} />
        </button>
      </div>
      <div class="node-card-body">
        <MarkdownView text={props.node.statement} class="node-card-statement" />
        <Show when={memory()}>
          {(m) => (
            <p class="node-card-memory">
              <span class="graph-dot" style={{ background: MEMORY[m().cls].colour }} />
              {m().text}
            </p>
          )}
        </Show>
        <LinkList title="Vem de" nodes={links().from} />
        <LinkList title="Leva a" nodes={links().to} />
        <div class="node-card-actions">
          <Show when={card()}>
            <button class="btn small primary" onClick={() => navigate({ name: "review", node: props.node.id })}>
              <Icon name="repeat" size={15} />
              Revisar agora
            </button>
          </Show>
          <Show when={origin()}>
            {(o) => (
              <button class="btn small" onClick={() => navigate({ name: "session", id: o()[0], focus: o()[1] })}>
                <Icon name="arrowRight" size={15} />
                Ver a explicação
              </button>
            )}
          </Show>
        </div>
        <Show when={learnedIn().length > 0}>
          <p class="node-card-sessions hint">
            {"Aprendida em "}
            <For each={learnedIn()}>
              {(s, i) => (
                <>
                  {i() > 0 && ", "}
                  <button class="link" onClick={() => navigate({ name: "session", id: s.id })}>
                    {s.title}
                  </button>
                </>
              )}
            </For>
          </p>
        </Show>
      </div>
    </aside>
  );
}
