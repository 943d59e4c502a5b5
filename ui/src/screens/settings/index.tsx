// The settings screen: the account, the tutor, reading, the pen, voice, the model and the
// version, one tab at a time. The tutor preferences and the model are members of the native
// settings record, edited in a working copy and saved by themselves; everything else is kept
// on this computer and takes effect at once.
import { createSignal, For, Match, onCleanup, onMount, Show, Suspense, Switch } from "solid-js";
import { settingsSave, type Settings } from "../../api/commands";
import { settingsTab, setSettingsTab, type SettingsTab } from "../../api/prefs";
import { loadSettings, settings } from "../../api/store";
import type { TutorPrefs } from "../../api/tutorPrefs";
import { AccountTab } from "../../components/account/AccountTab";
import { Screen } from "../../shell/Screen";
import { homeCrumb } from "../../shell/TopBar";
import { AboutTab } from "./AboutTab";
import { createAutosave, forgetSentKeys, workingCopy, type Autosave, type SaveState } from "./autosave";
import { ModelsTab } from "./ModelsTab";
import { PenTab } from "./PenTab";
import { ReadingTab } from "./ReadingTab";
import { TutorTab } from "./TutorTab";
import { VoiceTab } from "./VoiceTab";
import "./settings.css";

export const TABS: { id: SettingsTab; label: string; blurb: string }[] = [
  { id: "account", label: "Conta", blurb: "O perfil, a senha e os computadores conectados à conta." },
  { id: "tutor", label: "Tutor", blurb: "Idioma, nível e jeito de ensinar do tutor." },
  { id: "reading", label: "Leitura", blurb: "Tamanho, fonte e espaçamento do texto das lições." },
  { id: "pen", label: "Caneta", blurb: "Como o quadro e a caneta se comportam." },
  { id: "voice", label: "Voz", blurb: "Ditado: fale e o texto aparece no campo. Tudo roda neste computador." },
  { id: "models", label: "Modelo", blurb: "Qual modelo ensina, as chaves dos provedores e quanto o tutor já custou." },
  { id: "about", label: "Sobre", blurb: "A versão do Vardel, as atualizações, os termos e a privacidade." },
];

const SAVE_TEXT = { idle: "Salva sozinho", saving: "Salvando…", saved: "Salvo" } as const;

export default function SettingsScreen() {
  const [copy, setCopy] = createSignal<Settings | null>(null);
  const [loadError, setLoadError] = createSignal<string | null>(null);
  const [saveState, setSaveState] = createSignal<SaveState>({ kind: "idle" });
  let autosave: Autosave | undefined;

  onMount(async () => {
    try {
      if (!settings()) await loadSettings();
    } catch (err) {
      setLoadError(String(err));
      return;
    }
    const first = workingCopy(settings()!);
    autosave = createAutosave(first, {
      save: async (record) => {
        await settingsSave(record);
        // The whole interface sees the new record.
        await loadSettings();
      },
      onState: setSaveState,
      onSaved: (sent) => {
        const current = copy();
        if (!current) return;
        const next = forgetSentKeys(current, sent);
        setCopy(next);
        autosave?.changed(next);
      },
    });
    setCopy(first);
  });
  // Leaving the screen saves what is still waiting.
  onCleanup(() => {
    autosave?.flush();
    autosave?.dispose();
  });

  const update = (change: (s: Settings) => void) => {
    const current = copy();
    if (!current) return;
    const next = structuredClone(current);
    change(next);
    setCopy(next);
    autosave?.changed(next);
  };
  const setPref = <K extends keyof TutorPrefs>(key: K, value: TutorPrefs[K]) =>
    update((s) => {
      (s.tutor as TutorPrefs)[key] = value;
    });

  const tab = () => TABS.find((t) => t.id === settingsTab()) ?? TABS[1];
  const saveText = () => {
    const s = saveState();
    return s.kind === "error" ? `Não salvou: ${s.message}` : SAVE_TEXT[s.kind];
  };
  const withCopy = (render: (c: () => Settings) => ReturnType<typeof TutorTab>) => (
    <Show
      when={copy()}
      fallback={
        <p class={loadError() ? "error-text" : "hint"}>
          {loadError() ? `Não consegui ler as configurações: ${loadError()}` : "Carregando…"}
        </p>
      }
    >
      {(c) => render(c)}
    </Show>
  );

  return (
    <Screen crumbs={[homeCrumb, { label: "Configurações" }]} class="settings-screen">
      <div class="settings-column">
        <header class="settings-head">
          <div class="settings-heading">
            <h1 class="settings-title">Configurações</h1>
            <p class="hint">{tab().blurb}</p>
          </div>
          <Show when={(tab().id === "tutor" || tab().id === "models") && copy()}>
            <span class="save-state" classList={{ "error-text": saveState().kind === "error" }} role="status">
              {saveText()}
            </span>
          </Show>
        </header>
        <div class="settings-tabs" role="tablist" aria-label="Configurações">
          <For each={TABS}>
            {(t) => (
              <button
                type="button"
                role="tab"
                id={`settings-tab-${t.id}`}
                aria-selected={tab().id === t.id}
                aria-controls="settings-panel"
                onClick={() => setSettingsTab(t.id)}
              >
                {t.label}
              </button>
            )}
          </For>
        </div>
        <div
          class="settings-panel"
          id="settings-panel"
          role="tabpanel"
          aria-labelledby={`settings-tab-${tab().id}`}
          data-tab={tab().id}
        >
          {/* A tab still loading keeps the screen, its title and its tabs in place. */}
          <Suspense fallback={<p class="hint">Carregando…</p>}>
            <Switch>
              <Match when={tab().id === "account"}>
                <AccountTab />
              </Match>
              <Match when={tab().id === "tutor"}>
                {withCopy((c) => (
                  <TutorTab prefs={c().tutor as TutorPrefs} set={setPref} />
                ))}
              </Match>
              <Match when={tab().id === "reading"}>
                <ReadingTab />
              </Match>
              <Match when={tab().id === "pen"}>
                <PenTab />
              </Match>
              <Match when={tab().id === "voice"}>
                <VoiceTab />
              </Match>
              <Match when={tab().id === "models"}>
                {withCopy((c) => (
                  <ModelsTab copy={c()} update={update} />
                ))}
              </Match>
              <Match when={tab().id === "about"}>
                <AboutTab />
              </Match>
            </Switch>
          </Suspense>
        </div>
      </div>
    </Screen>
  );
}
