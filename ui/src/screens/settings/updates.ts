// What the about tab shows of the self-update. The update duty (its timers, the updater
// plugin, the top-bar badge) lives in a module of its own, which hands its state and actions
// over here with `provideUpdates` when it loads. Until then the tab shows the version alone.
import { createSignal, type Accessor } from "solid-js";
import { invokePlugin } from "../../bridge";

export type UpdateState =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "current"; at: number }
  | { phase: "downloading"; version: string; got: number; total?: number | null }
  | { phase: "ready"; version: string }
  | { phase: "installing"; version: string }
  | { phase: "error"; message: string };

export interface UpdateControls {
  updateState: Accessor<UpdateState>;
  appVersion: Accessor<string>;
  checkForUpdate(): unknown;
  installUpdate(): unknown;
}

const [controls, setControls] = createSignal<UpdateControls | null>(null);
export { controls as updateControls };

/** Called once by the update module. */
export function provideUpdates(c: UpdateControls): void {
  setControls(c);
}

const [ownVersion, setOwnVersion] = createSignal("");
let asked = false;

/** The application's version: the update module's, else asked of the shell once; "" until known. */
export function shownVersion(): string {
  const c = controls();
  if (c) return c.appVersion();
  if (!asked) {
    asked = true;
    invokePlugin<string>("app", "version").then(
      (v) => setOwnVersion(String(v ?? "")),
      () => {},
    );
  }
  return ownVersion();
}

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
      return { text: `Você está na versão mais nova. Conferido às ${two(at.getHours())}:${two(at.getMinutes())}.`, error: false };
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
