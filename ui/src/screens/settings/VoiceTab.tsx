// The voice models for dictation: which one writes, what is on this computer, downloads with
// their progress (also those started elsewhere), removal; and how to dictate.
import { createSignal, onMount, Show } from "solid-js";
import { dictationRemove } from "../../api/commands";
import { setSettingsTab } from "../../api/prefs";
import { Card, Row } from "../../components/card/Card";
import {
  chooseVoiceModel,
  chosenVoiceModel,
  downloads,
  downloadVoiceModel,
  refreshVoiceModels,
  VOICE_MODELS,
  voiceSetup,
} from "../../components/dictation/voice";
import { Icon } from "../../components/icons/Icon";
import { ChoiceList, type Choice } from "./controls";

const CHOICES: Choice<string>[] = VOICE_MODELS.map((m) => ({ value: m.id, label: m.label, hint: m.hint }));

/** Bytes as whole megabytes, "" while unknown. */
export const megabytes = (bytes: number | undefined) => (bytes ? `${Math.round(bytes / 1_000_000)} MB` : "");

export function VoiceTab() {
  const [error, setError] = createSignal<string | null>(null);
  onMount(() => void refreshVoiceModels());
  const model = (id: string) => voiceSetup()?.models.find((m) => m.id === id);
  // Every action shows its failure in the one warning line.
  const run = (op: () => Promise<unknown>) => {
    setError(null);
    op().catch((err) => setError(String(err)));
  };
  const percent = (id: string) => {
    const size = model(id)?.bytes ?? 0;
    return size > 0 ? Math.floor(((downloads()[id] ?? 0) / size) * 100) : 0;
  };

  const end = (c: Choice<string>) => (
    <Show
      when={!(c.value in downloads())}
      fallback={
        <div class="voice-progress" aria-label={`Baixando ${c.label}`}>
          <div class="bar">
            <div class="bar-fill" style={{ width: `${percent(c.value)}%` }} />
          </div>
          <span class="voice-percent">{percent(c.value)}%</span>
        </div>
      }
    >
      <Show
        when={model(c.value)?.installed}
        fallback={
          <button type="button" class="btn small" onClick={() => run(() => downloadVoiceModel(c.value))}>
            Baixar
          </button>
        }
      >
        <span class="voice-done">
          <Icon name="check" size={14} /> Baixado
        </span>
        <button
          type="button"
          class="icon-btn"
          title="Apagar do computador"
          aria-label={`Apagar o modelo ${c.label}`}
          onClick={() =>
            run(async () => {
              try {
                await dictationRemove(c.value);
              } finally {
                await refreshVoiceModels();
              }
            })
          }
        >
          <Icon name="trash" size={16} />
        </button>
      </Show>
    </Show>
  );

  return (
    <>
      <Card
        title="Modelo de voz"
        lead={
          <>
            O ditado transforma sua fala em texto com o Whisper, rodando neste computador. O áudio não sai daqui e não
            fica guardado.{" "}
            {voiceSetup()?.gpu
              ? `Roda na placa de vídeo (${voiceSetup()!.gpu}): o modelo escolhido escreve o texto enquanto você fala.`
              : "Roda no processador. O texto aparece enquanto você fala, escrito pelo Rápido, e a cada pausa o modelo escolhido revisa o trecho. Por isso o Rápido é baixado junto."}
          </>
        }
      >
        <ChoiceList
          label="Modelo de voz"
          choices={CHOICES}
          value={chosenVoiceModel()}
          onChange={(id) => run(() => chooseVoiceModel(id))}
          aside={(c) => (
            <>
              <Show when={megabytes(model(c.value)?.bytes)}>{(mb) => <span class="choice-meta">{mb()}</span>}</Show>
              <Show when={voiceSetup()?.recommended === c.value}>
                <span class="badge">Recomendado aqui</span>
              </Show>
            </>
          )}
          end={end}
        />
        <Show when={error()}>
          <p class="warning-line" role="alert">
            {error()}
          </p>
        </Show>
      </Card>
      <Card
        title="Como ditar"
        lead="Use o botão de microfone ao lado de cada campo de texto. O texto entra onde está o cursor, enquanto você fala."
      >
        <Row label="Atalho" hint="Com o cursor no campo, Ctrl+M começa e termina o ditado. Esc cancela.">
          <kbd class="key-hint">Ctrl M</kbd>
        </Row>
        <Row label="Idioma" hint="O mesmo das respostas do tutor. Em automático, o do sistema.">
          <button type="button" class="btn small" onClick={() => setSettingsTab("tutor")}>
            Mudar no Tutor
          </button>
        </Row>
      </Card>
    </>
  );
}
