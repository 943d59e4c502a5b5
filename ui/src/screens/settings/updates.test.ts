import { describe, expect, it, vi } from "vitest";

vi.mock("../../bridge", () => ({ invokePlugin: vi.fn(async () => "0.1.0") }));

import { updateStatus, type UpdateState } from "./updates";

describe("the update status line", () => {
  it.each<[UpdateState, string, boolean]>([
    [{ phase: "checking" }, "Procurando atualizações…", false],
    [
      { phase: "current", at: new Date(2026, 11, 17, 9, 5).getTime() },
      "Você está na versão mais nova. Conferido às 09:05.",
      false,
    ],
    [{ phase: "downloading", version: "0.2.0", got: 2_675, total: 10_000 }, "Baixando a versão 0.2.0: 27%", false],
    [{ phase: "downloading", version: "0.2.0", got: 2_675 }, "Baixando a versão 0.2.0…", false],
    [{ phase: "downloading", version: "0.2.0", got: 0, total: 0 }, "Baixando a versão 0.2.0…", false],
    [
      { phase: "ready", version: "0.2.0" },
      "A versão 0.2.0 está pronta. Reinicie para usar; nada do que você estudou se perde.",
      false,
    ],
    [{ phase: "installing", version: "0.2.0" }, "Instalando a versão 0.2.0…", false],
    [{ phase: "error", message: "Não consegui procurar atualizações." }, "Não consegui procurar atualizações.", true],
  ])("%j", (state, text, error) => {
    expect(updateStatus(state)).toEqual({ text, error });
  });
});
