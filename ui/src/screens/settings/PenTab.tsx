// How the handwriting board and the pen behave; kept on this computer, in effect at once.
import { For } from "solid-js";
import {
  inkAutoOpen,
  inkGrid,
  inkPenOnly,
  inkPressure,
  inkSide,
  inkSize,
  setInkAutoOpen,
  setInkGrid,
  setInkPenOnly,
  setInkPressure,
  setInkSide,
  setInkSize,
  type InkSide,
} from "../../api/prefs";
import { Card, Row } from "../../components/card/Card";
import { Segmented, Toggle, type Choice } from "./controls";

const SIDES: Choice<InkSide>[] = [
  {
    value: "left",
    label: "Esquerda",
    hint: "À esquerda: para quem escreve com a mão esquerda direto na tela, a mão não cobre a conversa.",
  },
  { value: "right", label: "Direita", hint: "À direita da conversa." },
];

export const INK_SIZES = [
  { value: 2.5, label: "Fina" },
  { value: 4, label: "Média" },
  { value: 7, label: "Grossa" },
] as const;

export function PenTab() {
  return (
    <>
      <Card title="Quadro" lead="O painel onde você resolve à mão. Essas escolhas ficam neste computador.">
        <Row label="Lado do quadro" hint={SIDES.find((s) => s.value === inkSide())?.hint}>
          <Segmented label="Lado do quadro" choices={SIDES} value={inkSide()} onChange={setInkSide} />
        </Row>
        <Row label="Abrir sozinho" hint="Abre o quadro quando o tutor pede uma resposta à mão.">
          <Toggle label="Abrir sozinho" checked={inkAutoOpen()} onChange={setInkAutoOpen} />
        </Row>
        <Row label="Grade" hint="Quadriculado de fundo. Também dá para alternar com G no quadro.">
          <Toggle label="Grade" checked={inkGrid()} onChange={setInkGrid} />
        </Row>
      </Card>
      <Card title="Caneta">
        <Row label="Espessura padrão" hint="No quadro, [ e ] trocam a espessura.">
          <div class="pen-sizes" role="radiogroup" aria-label="Espessura padrão">
            <For each={INK_SIZES}>
              {(s) => (
                <button
                  type="button"
                  role="radio"
                  class="pen-size"
                  aria-checked={inkSize() === s.value}
                  aria-label={s.label}
                  title={s.label}
                  onClick={() => setInkSize(s.value)}
                >
                  <span class="pen-dot" style={{ width: `${s.value * 2}px`, height: `${s.value * 2}px` }} />
                  <span class="pen-size-label">{s.label}</span>
                </button>
              )}
            </For>
          </div>
        </Row>
        <Row
          label="Sensível à pressão"
          hint="O traço engrossa quanto mais força você faz. Desligue se a caneta deixar traços falhados."
        >
          <Toggle label="Sensível à pressão" checked={inkPressure()} onChange={setInkPressure} />
        </Row>
        <Row
          label="Ignorar a palma da mão"
          hint="O toque com dedo ou palma move o quadro em vez de riscar. Depois que você usa a caneta, isso já vale até sair da sessão; ligue para valer sempre."
        >
          <Toggle label="Ignorar a palma da mão" checked={inkPenOnly()} onChange={setInkPenOnly} />
        </Row>
      </Card>
    </>
  );
}
