// The server's tutor models: the one list of their ids, short names and what the settings say
// of each.
export interface TutorModel {
  id: string;
  name: string;
  hint: string;
}

export const TUTOR_MODELS: readonly TutorModel[] = [
  { id: "claude-haiku-5-5", name: "Haiku", hint: "Rápido e certeiro. Dá conta da maior parte do estudo." },
  {
    id: "claude-sonnet-5-5",
    name: "Sonnet",
    hint: "Mais cuidadoso nas explicações difíceis e nas provas longas. Responde um pouco mais devagar.",
  },
];
