// The version, the updates and where the terms and the privacy policy are.
import { Show } from "solid-js";
import { openUrl } from "../../api/commands";
import { PRIVACY_URL, TERMS_URL } from "../../components/account/logic";
import { Card, Row } from "../../components/card/Card";
import { appVersion, checkForUpdate, installUpdate, updateState } from "../../background/updates";
import { updateStatus } from "./updates";

const open = (url: string) => void openUrl(url).catch(() => {});

export function AboutTab() {
  const status = () => updateStatus(updateState());
  const phase = () => updateState().phase;
  return (
    <Card title="Vardel">
      <Row label={`Versão ${appVersion() || "…"}`} />
      <Row label="Atualizações" hint={<span classList={{ "error-text": status().error }}>{status().text}</span>}>
        <Show
          when={phase() === "ready" || phase() === "installing"}
          fallback={
            <button
              type="button"
              class="btn small"
              disabled={phase() === "checking" || phase() === "downloading"}
              onClick={() => void checkForUpdate()}
            >
              Procurar atualizações
            </button>
          }
        >
          <button
            type="button"
            class="btn small primary"
            disabled={phase() === "installing"}
            onClick={() => void installUpdate()}
          >
            Reiniciar e atualizar
          </button>
        </Show>
      </Row>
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
