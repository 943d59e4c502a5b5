// A tutor session: for now its stored conversation, read-only.
import { createResource, Show } from "solid-js";
import { sessionGet } from "../../api/commands";
import { MessageList } from "../../components/message";
import { homeCrumb } from "../../shell/TopBar";
import { EmptyState, Screen } from "../../shell/Screen";

export default function SessionScreen(props: { id: string; focus?: string }) {
  const [detail] = createResource(() => props.id, sessionGet);
  const title = () => (detail.error ? "Sessão" : detail()?.session.title ?? "");
  return (
    <Screen crumbs={[homeCrumb, { label: title() }]} class="session-screen">
      <Show
        when={!detail.error}
        fallback={
          <EmptyState icon="x" title="Não consegui abrir a sessão">
            <p class="hint">{String(detail.error)}</p>
          </EmptyState>
        }
      >
        <Show when={detail()}>
          {(d) => (
            <div class="session-column">
              <Show
                when={d().messages.length > 0}
                fallback={
                  <EmptyState icon="sparkle" title={d().session.title}>
                    <p class="hint">{d().session.goal}</p>
                  </EmptyState>
                }
              >
                <MessageList messages={d().messages} citations={d().session.doc_id !== null} />
              </Show>
            </div>
          )}
        </Show>
      </Show>
    </Screen>
  );
}
