// What the about tab shows of the self-update, whose state and actions live with the update
// checks (background/updates).
export type { UpdateState } from "../../background/updates";
import type { UpdateState } from "../../background/updates";

const two = (n: number) => String(n).padStart(2, "0");

/** The status line of a state, and whether it is an error. */
export function updateStatus(s: UpdateState): { text: string; error: boolean } {
  switch (s.phase) {
    case "idle":
      return {
        text: "O Vardel procura atualizações sozinho ao abrir e a cada poucas horas, e baixa em segundo plano.",
        error: false,
      };
    case "checking":
      return { text: "Procurando atualizações…", error: false };
    case "current": {
      const at = new Date(s.at);
      return {
        text: `Você está na versão mais nova. Conferido às ${two(at.getHours())}:${two(at.getMinutes())}.`,
        error: false,
      };
    }
    case "downloading":
      return {
        text: s.total
          ? `Baixando a versão ${s.version}: ${Math.round((s.got / s.total) * 100)}%`
          : `Baixando a versão ${s.version}…`,
        error: false,
      };
    case "ready":
      return {
        text: `A versão ${s.version} está pronta. Reinicie para usar; nada do que você estudou se perde.`,
        error: false,
      };
    case "installing":
      return { text: `Instalando a versão ${s.version}…`, error: false };
    case "error":
      return { text: s.message, error: true };
  }
}
