// How lesson text reads: size, font, column width, line spacing and motion. Kept on this
// computer and applied to the whole page at once (the shell's reading preferences).
import { For, onMount } from "solid-js";
import {
  readFont,
  readMotion,
  readSize,
  readSpacing,
  readWidth,
  setReadFont,
  setReadMotion,
  setReadSize,
  setReadSpacing,
  setReadWidth,
  type ReadFont,
  type ReadMotion,
  type ReadSpacing,
  type ReadWidth,
} from "../../api/prefs";
import { Card, Row } from "../../components/card/Card";
import { MarkdownView } from "../../components/message";
import { loadReadingFont, READ_FONTS } from "../../shell/reading";
import { Segmented, type Choice } from "./controls";

export const READ_SIZES = [90, 100, 110, 120, 135] as const;

const FONTS: Choice<ReadFont>[] = [
  { value: "sans", label: "Padrão", hint: "Manrope, a fonte do app" },
  { value: "serif", label: "Serifada", hint: "Literata, feita para leitura longa" },
  { value: "legible", label: "Alta legibilidade", hint: "Atkinson Hyperlegible: letras que não se confundem" },
  { value: "dyslexic", label: "Dislexia", hint: "OpenDyslexic: base pesada que ancora cada letra" },
];

const WIDTHS: Choice<ReadWidth>[] = [
  { value: "narrow", label: "Estreita", hint: "Linhas curtas, mais fáceis de acompanhar." },
  { value: "normal", label: "Normal", hint: "Cerca de 70 caracteres por linha." },
  { value: "wide", label: "Larga", hint: "Mais texto por linha; bom para tabelas e fórmulas longas." },
];

const SPACINGS: Choice<ReadSpacing>[] = [
  { value: "compact", label: "Compacto" },
  { value: "normal", label: "Normal" },
  { value: "airy", label: "Amplo" },
];

const MOTIONS: Choice<ReadMotion>[] = [
  { value: "system", label: "Como o sistema", hint: "Reduz só se o sistema operacional pedir." },
  { value: "reduce", label: "Reduzir", hint: "Para o orb e tira as transições do app." },
];

const SAMPLE =
  "A derivada de uma função num ponto é a inclinação da reta tangente ao gráfico ali. Aproxime dois pontos da curva até quase se tocarem: a reta que passa por eles vira a tangente (p. 42).\n\n" +
  "Por isso a derivada de $x^2$ em $x = 3$ vale $6$: perto desse ponto, a curva sobe seis unidades para cada unidade andada. Que inclinação você espera em $x = 0$, no ponto mais baixo da curva?";

export function ReadingTab() {
  // Every font loads, so that each sample shows in its own font.
  onMount(() => FONTS.forEach((f) => void loadReadingFont(f.value)));
  return (
    <>
      <Card title="Prévia" class="reading-preview">
        <div class="msg assistant">
          <MarkdownView text={SAMPLE} />
        </div>
      </Card>
      <Card title="Texto das lições" lead="Muda as mensagens do tutor e as questões. O resto do app fica igual.">
        <Row label="Tamanho do texto" hint={`${readSize()}% do tamanho normal.`} class="row-wide">
          <div class="size-buttons" role="radiogroup" aria-label="Tamanho do texto">
            <For each={READ_SIZES}>
              {(size, i) => (
                <button
                  type="button"
                  role="radio"
                  class="size-btn"
                  aria-checked={readSize() === size}
                  aria-label={`${size}%`}
                  title={`${size}%`}
                  onClick={() => setReadSize(size)}
                >
                  <span class="size-a" style={{ "font-size": `${11 + 1.6 * i()}px` }}>
                    A
                  </span>
                  <span class="size-label">{size}%</span>
                </button>
              )}
            </For>
          </div>
        </Row>
        <div class="row-block font-block">
          <span class="row-label">Fonte</span>
          <div class="font-grid" role="radiogroup" aria-label="Fonte">
            <For each={FONTS}>
              {(f) => (
                <button
                  type="button"
                  role="radio"
                  class="font-btn"
                  aria-checked={readFont() === f.value}
                  onClick={() => setReadFont(f.value)}
                >
                  <span class="font-sample" style={{ "font-family": READ_FONTS[f.value] }}>
                    Aa Bb 123
                  </span>
                  <span class="font-label">{f.label}</span>
                  <span class="hint">{f.hint}</span>
                </button>
              )}
            </For>
          </div>
        </div>
        <Row label="Largura da coluna" hint={WIDTHS.find((w) => w.value === readWidth())?.hint}>
          <Segmented label="Largura da coluna" choices={WIDTHS} value={readWidth()} onChange={setReadWidth} />
        </Row>
        <Row label="Espaço entre linhas">
          <Segmented label="Espaço entre linhas" choices={SPACINGS} value={readSpacing()} onChange={setReadSpacing} />
        </Row>
      </Card>
      <Card title="Movimento">
        <Row label="Animações" hint={MOTIONS.find((m) => m.value === readMotion())?.hint}>
          <Segmented label="Animações" choices={MOTIONS} value={readMotion()} onChange={setReadMotion} />
        </Row>
      </Card>
    </>
  );
}
