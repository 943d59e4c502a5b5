// Which of the server's models teaches, the model providers with their API keys, and what
// the tutor has cost so far. A key typed here goes only into the settings record that is
// saved (the native side moves it to the system's credential store) and is never shown back.
import { createResource, createSignal, For, Index, Show } from "solid-js";
import { listModels, usageStats, type Provider, type Settings } from "../../api/commands";
import { Card, Row } from "../../components/card/Card";
import { endSentence, formatCost, formatDay, formatTokens } from "../../lib/format";
import { TUTOR_MODELS } from "../../lib/models";
import { ChoiceList, type Choice } from "./controls";

const TUTOR_CHOICES: Choice<string>[] = TUTOR_MODELS.map((m) => ({ value: m.id, label: m.name, hint: m.hint }));

/** "-" asks the native side to delete the stored key. */
const REMOVE_KEY = "-";

function ProviderRow(props: { provider: Provider; setKey: (key: string) => void }) {
  const [typed, setTyped] = createSignal("");
  const [models] = createResource(() => props.provider.id, listModels);
  const pending = () => props.provider.api_key !== "" && props.provider.api_key !== REMOVE_KEY;
  const hasKey = () => pending() || (props.provider.has_key === true && props.provider.api_key !== REMOVE_KEY);
  const keep = (e: SubmitEvent) => {
    e.preventDefault();
    const key = typed().trim();
    if (key === "") return;
    props.setKey(key);
    setTyped("");
  };
  const inputId = () => `provider-key-${props.provider.id}`;
  return (
    <div class="row-block provider">
      <Row
        label={props.provider.name}
        hint={
          <>
            <span class="mono provider-url">{props.provider.base_url}</span>
            <span class="provider-key-state">
              {pending() ? " · Guardando a chave…" : hasKey() ? " · Chave guardada" : " · Sem chave"}
            </span>
          </>
        }
      >
        <Show when={hasKey()}>
          <button type="button" class="btn small ghost" onClick={() => props.setKey(REMOVE_KEY)}>
            Apagar a chave
          </button>
        </Show>
      </Row>
      <form class="inline-form provider-form" onSubmit={keep}>
        <input
          id={inputId()}
          class="input"
          type="password"
          autocomplete="off"
          spellcheck={false}
          aria-label={`Chave de API de ${props.provider.name}`}
          placeholder={hasKey() ? "Trocar a chave: cole a nova" : "Cole a chave de API"}
          value={typed()}
          onInput={(e) => setTyped(e.currentTarget.value)}
        />
        <button type="submit" class="btn small" disabled={typed().trim() === ""}>
          Guardar
        </button>
      </form>
      <p class="hint provider-models">
        <Show when={!models.error} fallback={<span class="error-text">{String(models.error)}</span>}>
          {/* Read through its state: reading a loading resource would blank the screen meanwhile. */}
          {models.state !== "ready"
            ? "Buscando os modelos…"
            : models()!.length
              ? `Modelos: ${models()!.join(", ")}`
              : "Nenhum modelo listado."}
        </Show>
      </p>
    </div>
  );
}

export function ModelsTab(props: { copy: Settings; update: (change: (s: Settings) => void) => void }) {
  const [stats] = createResource(usageStats);
  const setKey = (id: string, key: string) =>
    props.update((s) => {
      const p = s.providers.find((x) => x.id === id);
      if (p) p.api_key = key;
    });
  return (
    <>
      <Card title="Modelo do tutor" lead="O modelo do servidor do Vardel que ensina nas sessões e corrige as revisões.">
        <ChoiceList
          label="Modelo do tutor"
          choices={TUTOR_CHOICES}
          value={props.copy.teacher.model}
          onChange={(model) =>
            props.update((s) => {
              s.teacher = { provider_id: "vardel", model };
            })
          }
        />
      </Card>
      <Card
        title="Provedores"
        lead="As chaves de API ficam no cofre de senhas do sistema; depois de guardadas, não aparecem mais aqui."
      >
        {/* By position: a row keeps its typing while the record changes around it. */}
        <Index each={props.copy.providers}>
          {(p) => <ProviderRow provider={p()} setKey={(k) => setKey(p().id, k)} />}
        </Index>
      </Card>
      <Card title="Uso" lead="O que o tutor custou até agora, pelos preços de cada modelo.">
        <Show
          when={stats.state === "ready" && stats()}
          fallback={<p class="hint">{stats.error ? String(stats.error) : "Carregando…"}</p>}
        >
          {(s) => (
            <dl class="usage-grid">
              <For
                each={[
                  ["Custo total", formatCost(s().total_cost)],
                  ["Economia do cache", formatCost(s().saved)],
                  ["Respostas", String(s().calls)],
                  ["Tokens enviados", formatTokens(s().prompt)],
                  ["Lidos do cache", formatTokens(s().cache_read)],
                ]}
              >
                {([term, value]) => (
                  <div>
                    <dt>{term}</dt>
                    <dd>{value}</dd>
                  </div>
                )}
              </For>
              <Show when={s().since !== null}>
                <div class="hint usage-since">
                  {endSentence(`Respostas e tokens contados desde ${formatDay(s().since!)}`)}
                </div>
              </Show>
            </dl>
          )}
        </Show>
      </Card>
    </>
  );
}
