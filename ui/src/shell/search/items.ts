// What the quick search menu lists for a query: recent sessions, the application's actions
// by name, the native search's hits in four groups, and last a new tutor session about the
// query. Pure: each item carries where it leads as data, and the menu performs it.
import type { Role, SearchResults, Session } from "../../api/commands";
import type { IconName } from "../../components/icons/Icon";
import { fold, markWords, plainSnippet, snippetSegments, type Segment } from "./query";

export type ActionId = "home" | "review" | "import" | "library" | "graph" | "account" | "voice" | "tutor" | "reading";

export interface Action {
  id: ActionId;
  label: string;
  icon: IconName;
  /** More words it is found by, folded. */
  words: string;
}

export const ACTIONS: readonly Action[] = [
  { id: "home", label: "Novo objetivo", icon: "plus", words: "nova sessao aprender comecar estudar" },
  { id: "review", label: "Revisar agora", icon: "repeat", words: "revisao flashcards lembrar memoria" },
  { id: "import", label: "Importar PDF", icon: "attach", words: "material livro apostila arquivo enviar" },
  { id: "library", label: "Biblioteca", icon: "book", words: "pdfs materiais livros" },
  { id: "graph", label: "Grafo de conhecimento", icon: "graph", words: "ideias mapa conceitos" },
  {
    id: "account",
    label: "Conta e configurações",
    icon: "settings",
    words: "configuracoes ajustes conta perfil nome email senha dispositivos sair desconectar logout",
  },
  { id: "voice", label: "Ditado e microfone", icon: "mic", words: "configuracoes voz falar whisper" },
  { id: "tutor", label: "Jeito do tutor", icon: "settings", words: "configuracoes idioma nivel estilo tutor" },
  { id: "reading", label: "Leitura e fonte", icon: "settings", words: "configuracoes texto tamanho dislexia" },
];

/** Where an item leads. */
export type Target =
  | { to: "session"; id: string; focus?: string }
  | { to: "graph"; focus: string }
  | { to: "library"; doc: string; page: number }
  | { to: "action"; id: ActionId }
  | { to: "tutor"; goal: string };

export type ItemView =
  | { kind: "recent"; session: Session }
  | { kind: "action"; icon: IconName; label: Segment[]; hint?: string }
  | { kind: "session"; title: Segment[]; goal: Segment[] }
  | { kind: "message"; role: Role; snippet: Segment[]; sessionTitle: string }
  | { kind: "idea"; label: Segment[]; statement: Segment[] }
  | { kind: "passage"; snippet: Segment[]; docTitle: string; page: number }
  | { kind: "tutor"; query: string };

export interface Item {
  group: string;
  view: ItemView;
  target: Target;
}

export interface MenuInput {
  /** The field's text, trimmed. */
  query: string;
  words: string[];
  /** The answer for this query, null until it came. */
  results: SearchResults | null;
  sessions: readonly Session[];
  /** Ideas due today. */
  due: number;
}

export interface Menu {
  items: Item[];
  /** Shown before the last item: still searching, or nothing found. */
  status: "searching" | "nothing" | null;
}

const RECENT = 4;
const MAX_ACTIONS = 3;

export function buildMenu({ query, words, results, sessions, due }: MenuInput): Menu {
  const items: Item[] = [];
  if (!query) {
    for (const session of sessions.slice(0, RECENT))
      items.push({ group: "Recentes", view: { kind: "recent", session }, target: { to: "session", id: session.id } });
  }
  const actions = ACTIONS.filter((a) => {
    const hay = fold(`${a.label} ${a.words}`);
    return words.every((w) => hay.includes(w));
  });
  for (const a of query ? actions.slice(0, MAX_ACTIONS) : actions) {
    const hint = a.id === "home" ? "Ctrl N" : a.id === "review" && due > 0 ? `${due} para hoje` : undefined;
    items.push({
      group: "Ações",
      view: { kind: "action", icon: a.icon, label: markWords(a.label, words), hint },
      target: { to: "action", id: a.id },
    });
  }
  if (!query) return { items, status: null };

  if (results) {
    for (const s of results.sessions)
      items.push({
        group: "Sessões",
        view: { kind: "session", title: markWords(s.title, words), goal: markWords(s.goal, words) },
        target: { to: "session", id: s.id },
      });
    for (const m of results.messages)
      items.push({
        group: "Nas conversas",
        view: {
          kind: "message",
          role: m.role,
          snippet: snippetSegments(plainSnippet(m.snippet)),
          sessionTitle: m.session_title,
        },
        target: { to: "session", id: m.session_id, focus: m.id },
      });
    for (const i of results.ideas)
      items.push({
        group: "Ideias aprendidas",
        view: { kind: "idea", label: markWords(i.label, words), statement: markWords(i.statement, words) },
        target: { to: "graph", focus: i.id },
      });
    for (const p of results.passages)
      items.push({
        group: "Nos PDFs",
        view: { kind: "passage", snippet: snippetSegments(p.snippet), docTitle: p.doc_title, page: p.page },
        target: { to: "library", doc: p.doc_id, page: p.page },
      });
  }
  const found =
    results && (results.sessions.length || results.messages.length || results.ideas.length || results.passages.length);
  items.push({ group: "Tutor", view: { kind: "tutor", query }, target: { to: "tutor", goal: query } });
  return { items, status: !results ? "searching" : found ? null : "nothing" };
}
