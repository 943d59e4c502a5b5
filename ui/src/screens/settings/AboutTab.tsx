// The version, the updates and where the terms and the privacy policy are.
import { Show } from "solid-js";
import { openUrl } from "../../api/commands";
import { PRIVACY_URL, TERMS_URL } from "../../components/account/logic";
import { Card, Row } from "../../components/card/Card";
import { shownVersion, updateControls, updateStatus } from "./updates";


const open = (url: string) => void openUrl(url).catch(() => {});

export function AboutTab() {
  const status = () => {
    const c = updateControls();
    return c ? updateStatus(c.updateState()) : null;
  };
  const phase = () => updateControls()?.updateState().phase;
  return (
    <Card title="Vardel">
      <Row label={`Versão ${shownVersion() || "…"}`} />
      {/* The update module provides its state and actions; without it the row stays out. */}
      <Show when={updateControls()}>
        {(c) => (
          <Row
            label="Atualizações"
            hint={<span classList={{ "error-text": status()?.error === true }}>{status()?.text}</span>}
          >
            <Show
              when={phase() === "ready" || phase() === "installing"}
              fallback={
                <button
                  type="button"
                  class="btn small"
                  disabled={phase() === "checking" || phase() === "downloading"}
                  onClick={() => void c().checkForUpdate()}
                >
                  Procurar atualizações
                </button>
              }
            >
              <button
                type="button"
                class="btn small primary"
                disabled={phase() === "installing"}
                onClick={() => void c().installUpdate()}
              >
                Reiniciar e atualizar
              </button>
            </Show>
          </Row>
        )}
      </Show>
      <Row
        label="Seus dados"
        hint="Os estudos ficam neste computador. Como a conta e o tutor tratam os seus dados está na Política de Privacidade."
      >
        <button type="button" class="btn small" onClick={() => open(TERMS_URL)}>
          Termos de Uso
        </button>
        <button type="button" class="btn small" onClick={() => open(PRIVACY_URL)}>
          Privacidade
        </button>
      </Row>
    </Card>
  );
}
