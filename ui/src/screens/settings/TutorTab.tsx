// How the tutor speaks and who the learner is: members of the settings record's tutor
// preferences, saved by the screen's autosave; and the review reminder switch.
import { remindReviews, setRemindReviews } from "../../api/prefs";
import type { TutorPrefs } from "../../api/tutorPrefs";
import { Card, Row } from "../../components/card/Card";
import { Dropdown, Segmented, Toggle, type Choice } from "./controls";

export const LANGUAGES: Choice<string>[] = [
  { value: "auto", label: "Automático", hint: "o idioma em que você escreve" },
  { value: "pt-BR", label: "Português (Brasil)" },
  { value: "pt-PT", label: "Português (Portugal)" },
  { value: "en", label: "English" },
  { value: "es", label: "Español" },
  { value: "fr", label: "Français" },
  { value: "de", label: "Deutsch" },
  { value: "it", label: "Italiano" },
];

const LEVELS: Choice<string>[] = [
  {
    value: "simple",
    label: "Simples",
    hint: "Linguagem do dia a dia, termos técnicos sempre explicados, mais analogias.",
  },
  { value: "standard", label: "Padrão", hint: "Apresenta cada termo técnico com uma definição curta e depois usa." },
  {
    value: "technical",
    label: "Técnico",
    hint: "Vocabulário preciso e notação formal; pula o básico se você não mostrar dúvida.",
  },
];

const STYLES: Choice<string>[] = [
  {
    value: "socratic",
    label: "Socrático",
    hint: "Conduz com perguntas: você dá cada passo e ele só confirma ou completa.",
  },
  { value: "balanced", label: "Equilibrado", hint: "Pede um palpite, explica o passo e confere com uma pergunta." },
  {
    value: "direct",
    label: "Direto",
    hint: "Explica cada passo com um exemplo primeiro e depois confere com uma pergunta.",
  },
];

const LENGTHS: Choice<string>[] = [
  { value: "short", label: "Curtas", hint: "Duas a quatro frases por mensagem." },
  { value: "medium", label: "Médias", hint: "Uma ideia por mensagem, em parágrafos curtos." },
  { value: "long", label: "Detalhadas", hint: "Alguns parágrafos com um exemplo resolvido." },
];

/** The study areas of the home screen, and none. */
export const AREAS: Choice<string>[] = [
  { value: "", label: "Não escolhido" },
  { value: "enem", label: "ENEM e vestibular" },
  { value: "faculdade", label: "Faculdade" },
  { value: "concurso", label: "Concurso público" },
  { value: "escola", label: "Escola" },
  { value: "livre", label: "Por conta própria" },
];

export const ABOUT_MAX = 600;

const hintOf = (choices: Choice<string>[], value: string) => choices.find((c) => c.value === value)?.hint ?? "";

export function TutorTab(props: {
  prefs: TutorPrefs;
  set: <K extends keyof TutorPrefs>(key: K, value: TutorPrefs[K]) => void;
}) {
  const switchRow = (label: string, key: "level" | "style" | "length", choices: Choice<string>[]) => (
    <Row label={label} hint={hintOf(choices, props.prefs[key])} class="row-wide">
      <Segmented label={label} choices={choices} value={props.prefs[key]} onChange={(v) => props.set(key, v)} />
    </Row>
  );
  return (
    <>
      <Card title="Como o tutor fala" lead="Vale para as próximas mensagens, inclusive nas sessões já abertas.">
        <Row
          label="Idioma das respostas"
          for="tutor-language"
          hint="Independe do idioma do material: um livro em inglês pode ser ensinado em português."
        >
          <Dropdown
            id="tutor-language"
            label="Idioma das respostas"
            choices={LANGUAGES}
            value={props.prefs.language}
            onChange={(v) => props.set("language", v)}
          />
        </Row>
        {switchRow("Nível da explicação", "level", LEVELS)}
        {switchRow("Jeito de ensinar", "style", STYLES)}
        {switchRow("Tamanho das mensagens", "length", LENGTHS)}
      </Card>
      <Card
        title="Sobre você"
        lead="O que você estuda, para quê e do que gosta. O tutor usa isso para escolher exemplos e o ponto de partida."
      >
        <Row label="Estudo para" for="tutor-area" hint="Escolhe as ideias de objetivo da tela inicial.">
          <Dropdown
            id="tutor-area"
            label="Estudo para"
            choices={AREAS}
            value={props.prefs.area}
            onChange={(v) => props.set("area", v)}
          />
        </Row>
        <div class="about-box">
          <textarea
            id="tutor-about"
            class="input textarea"
            rows={4}
            maxLength={ABOUT_MAX}
            aria-label="Sobre você"
            placeholder="Ex.: Faço engenharia elétrica, 3º semestre. Tenho prova de cálculo em dezembro. Entendo melhor com exemplos de circuitos e de música."
            value={props.prefs.about}
            onInput={(e) => props.set("about", e.currentTarget.value.slice(0, ABOUT_MAX))}
          />
          <span class="about-count" classList={{ full: props.prefs.about.length >= ABOUT_MAX }}>
            {props.prefs.about.length}/{ABOUT_MAX}
          </span>
        </div>
      </Card>
      <Card title="Lembretes">
        <Row
          label="Avisar das revisões"
          hint="Uma notificação por dia, a partir das 9h, quando houver ideias para revisar e o Vardel estiver em segundo plano."
        >
          <Toggle label="Avisar das revisões" checked={remindReviews()} onChange={setRemindReviews} />
        </Row>
      </Card>
    </>
  );
}
