// The tutor reply protocol: how a reply text is cut into Markdown and the fenced `zq-` blocks
// (question, plan, learned ideas, phase, page request), what each block must hold to count,
// and how idea ids are normalised. Pure: no DOM, no bindings.

export type Phase = "probe" | "plan" | "teach" | "practice" | "done";

export interface TutorQuestion {
  kind: "choice" | "ink" | "open";
  prompt: string;
  options?: string[];
  /** 0-based index of the right option; absent without an answer key. */
  answer?: number;
  survey: boolean;
}

/** One step of a lesson plan, as the tutor wrote it (other members are kept unchanged). */
export interface PlanNode {
  id: string;
  label?: string;
  status?: "known" | "todo" | "current" | "done" | string;
  deps?: string[];
  [member: string]: unknown;
}

export interface LessonPlan {
  goal: string;
  nodes: PlanNode[];
}

export interface LearnedIdea {
  id: string;
  label: string;
  statement: string;
  premises: string[];
}
