// A block of rendered tutor text. Citations become page buttons only where the surrounding
// view has a document to open (the citation context); links never navigate the window.
import { createContext, createEffect, createMemo, useContext } from "solid-js";
import { openUrl } from "../../api/commands";
import { linkCitations } from "./citations";
import { takeLinkClick } from "./links";
import { formulaBudget, type FormulaBudget } from "./bounds";
import { markdownBlocks, plainTextHtml, renderMarkdown } from "./markdown";
import { mathReady } from "./typesetter";
import "./message.css";

/** True where page citations open the session's document (a session with a document). */
export const CitationContext = createContext(false);

/**
 * The formulas the texts of one message may still have typeset, shared by its Markdown views
 * in the order they are drawn; a new budget for each drawing of the message.
 */
export const FormulaBudgetContext = createContext<() => FormulaBudget | undefined>(() => undefined);

const openOutside = (url: string) => void openUrl(url).catch(() => {});

export interface MarkdownViewProps {
  text: string;
  class?: string;
  /**
   * The text grows at its end many times a second (a reply arriving); fixed for the view's
   * life. Only the blocks whose source changed are drawn again, instead of the whole text.
   */
  streaming?: boolean;
  /** Shown as plain text, not as Markdown (past what a message may have drawn as Markdown). */
  plain?: boolean;
}

export function MarkdownView(props: MarkdownViewProps) {
  const citations = useContext(CitationContext);
  const budget = useContext(FormulaBudgetContext);
  const htmlOf = (text: string, spend = budget()) => {
    try {
      const out = renderMarkdown(text, spend);
      return citations ? linkCitations(out) : out;
    } catch {
      return plainTextHtml(text); // nothing a reply holds may keep it from being shown
    }
  };
  const onLink = (e: MouseEvent) => takeLinkClick(e, openOutside);
  const className = () => (props.class ? "md " + props.class : "md");
  if (!props.streaming) {
    // Re-renders when the text changes or the typesetter becomes ready (renderMarkdown reads it).
    const html = createMemo(() => (props.plain ? plainTextHtml(props.text) : htmlOf(props.text)));
    return <div class={className()} innerHTML={html()} onClick={onLink} on:auxclick={onLink} />;
  }

  let root!: HTMLDivElement;
  // The blocks drawn, each with the formulas it took from the view's budget; a block drawn again
  // gives them back first.
  const drawn: { source: string; nodes: ChildNode[]; formulas: number; tex: number }[] = [];
  const streamBudget = formulaBudget();
  const undraw = (from: number) => {
    for (const block of drawn.splice(from)) {
      for (const n of block.nodes) n.remove();
      streamBudget.formulas += block.formulas;
      streamBudget.tex += block.tex;
    }
  };
  let drawnWithMath = false;
  let sources: string[] | undefined;
  createEffect(() => {
    sources = markdownBlocks(props.text, sources);
    // Every formula is typeset once the typesetter is ready.
    if (mathReady() !== drawnWithMath) {
      drawnWithMath = mathReady();
      undraw(0);
    }
    let same = 0;
    while (same < drawn.length && same < sources.length && drawn[same].source === sources[same]) same++;
    undraw(same);
    for (const source of sources.slice(same)) {
      const template = document.createElement("template");
      const { formulas, tex } = streamBudget;
      template.innerHTML = htmlOf(source, streamBudget);
      drawn.push({
        source,
        nodes: [...template.content.childNodes],
        formulas: formulas - streamBudget.formulas,
        tex: tex - streamBudget.tex,
      });
      root.append(template.content);
    }
  });
  return <div ref={root} class={className()} onClick={onLink} on:auxclick={onLink} />;
}
