// A session as a Markdown file in Portuguese: its details, the plan as a checklist, the
// conversation (learner answers and tutor text with its questions) and the ideas learned.
// Pure: the caller passes the records and the time of the export.
import type { Node as Idea, Session, SessionMessage } from "../../api/commands";
import type { UserBody } from "../../tutor/body";
import { parseTutorBlocks } from "../../tutor/protocol";

const longDate = new Intl.DateTimeFormat("pt-BR", { day: "numeric", month: "long", year: "numeric" });

/** "a" to "j" for the first ten options, then the option's number. */
export const optionLabel = (index: number) => (index < 10 ? String.fromCharCode(97 + index) : String(index + 1));

/** Every line of the text behind "> ". */
export const quoteLines = (text: string) =>
  text
    .trim()
    .split("\n")
    .map((line) => "> " + line)
    .join("\n");

const paragraphs = (parts: string[]) => parts.join("\n\n");

/** A learner message as text; the page of a page question and the confidence are left out. */
export function userMarkdown(body: UserBody): string {
  const parts: string[] = [];
  if (body.choice) {
    const c = body.choice;
    const graded = c.correct === true ? " (certo)" : c.correct === false ? " (errado)" : "";
    parts.push(`Escolheu a alternativa ${optionLabel(c.index)}${graded}.`);
  }
  const text = (body.text ?? "").trim();
  if (text !== "") parts.push(text);
  if (body.ink) {
    const transcript = body.inkTranscript?.trim();
    parts.push(transcript ? "Escrito à mão:\n\n" + quoteLines(transcript) : "_(resposta escrita à mão)_");
  }
  const thinking = body.thinking?.trim();
  if (thinking) parts.push("_Pensando alto:_ " + thinking);
  return paragraphs(parts);
}

/** A tutor reply's text and questions; plans, ideas, phases and page requests stay out. */
export function tutorMarkdown(text: string): string {
  const parts: string[] = [];
  for (const seg of parseTutorBlocks(text, false)) {
    if (seg.type === "md") {
      const t = seg.text.trim();
      if (t !== "") parts.push(t);
    } else if (seg.type === "question") {
      const q = seg.question;
      const options = (q.options ?? []).map((o, i) => `- ${optionLabel(i)}) ${o}${i === q.answer ? " ✓" : ""}`);
      parts.push(quoteLines(["**Pergunta:** " + q.prompt, "", ...options].join("\n")));
    }
  }
  return paragraphs(parts);
}

export function sessionMarkdown(
  session: Session,
  messages: readonly SessionMessage[],
  ideas: readonly Idea[],
  now = Date.now(),
): string {
  const lines = [`# ${session.title}`, ""];
  const details = [`**Objetivo:** ${session.goal}`];
  if (session.subject) details.push(`**Matéria:** ${session.subject}`);
  details.push(
    `**Começou em:** ${longDate.format(session.created_at)} · exportado do Vardel em ${longDate.format(now)}`,
  );
  lines.push(details.join("  \n"), "");

  const steps = session.plan?.nodes ?? [];
  if (steps.length > 0) {
    lines.push("## Plano", "");
    for (const n of steps) {
      const ticked = n.status === "done" || n.status === "known";
      const note = n.status === "current" ? " ← em andamento" : n.status === "known" ? " (já sabia)" : "";
      lines.push(`- ${ticked ? "[x]" : "[ ]"} ${n.label ?? n.id}${note}`);
    }
    lines.push("");
  }

  lines.push("## Conversa", "");
  for (const m of messages) {
    if (!m.body) continue;
    if (m.role === "user") {
      const body = m.body as UserBody;
      if (body.hidden) continue;
      const text = userMarkdown(body);
      if (text !== "") lines.push("**Você:**", "", text, "");
    } else {
      const text = tutorMarkdown(m.body.text ?? "");
      if (text !== "") lines.push("**Tutor:**", "", text, "");
    }
  }

  if (ideas.length > 0) {
    lines.push("## Ideias aprendidas", "");
    for (const idea of ideas) lines.push(`- **${idea.label}:** ${idea.statement}`);
    lines.push("");
  }
  return lines.join("\n");
}

/** The saved file's folder and name: "Downloads/Derivadas.md". */
export function shortPath(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).slice(-2).join("/");
}
