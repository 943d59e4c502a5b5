// A block of rendered tutor text. Citations become page buttons only where the surrounding
// view has a document to open (the citation context); links never navigate the window.
import { createContext, createEffect, createMemo, useContext } from "solid-js";
import { openUrl } from "../../api/commands";
import { linkCitations } from "./citations";
import { takeLinkClick } from "./links";
import { markdownBlocks, renderMarkdown } from "./markdown";
import { mathReady, mathTypesetLater } from "./typesetter";
import "./message.css";

/** True where page citations open the session's document (a session with a document). */
export const CitationContext = createContext(false);

const openOutside = (url: string) => void openUrl(url).catch(() => {});

export interface MarkdownViewProps {
  text: string;
  class?: string;
  /**
   * The text grows at its end many times a second (a reply arriving); fixed for the view's
   * life. Only the blocks whose source changed are drawn again, instead of the whole text.
   */
  streaming?: boolean;
}

export function MarkdownView(props: MarkdownViewProps) {
  const citations = useContext(CitationContext);
  const htmlOf = (text: string, growing = false) => {
    const out = renderMarkdown(text, growing);
    return citations ? linkCitations(out) : out;
  };
  const onLink = (e: MouseEvent) => takeLinkClick(e, openOutside);
  const className = () => (props.class ? "md " + props.class : "md");
  if (!props.streaming) {
    // Re-renders when the text changes or the typesetter becomes ready (renderMarkdown reads it).
    const html = createMemo(() => htmlOf(props.text));
    return <div class={className()} innerHTML={html()} onClick={onLink} on:auxclick={onLink} />;
  }

  let root!: HTMLDivElement;
  const drawn: { source: string; nodes: ChildNode[]; pending: boolean; typeset: number }[] = [];
  let drawnWithMath = false;
  let sources: string[] | undefined;
  createEffect(() => {
    sources = markdownBlocks(props.text, sources);
    // Every formula is typeset once the typesetter is ready.
    if (mathReady() !== drawnWithMath) {
      drawnWithMath = mathReady();
      for (const block of drawn.splice(0)) for (const n of block.nodes) n.remove();
    }
    // Formulas typeset between frames since a block showed them pending: it is drawn again.
    const typeset = mathTypesetLater();
    const current = (b: (typeof drawn)[number], source: string) =>
      b.source === source && (!b.pending || b.typeset === typeset);
    let same = 0;
    while (same < drawn.length && same < sources.length && current(drawn[same], sources[same])) same++;
    for (const block of drawn.splice(same)) for (const n of block.nodes) n.remove();
    for (const source of sources.slice(same)) {
      const template = document.createElement("template");
      const html = htmlOf(source, true);
      template.innerHTML = html;
      const pending = html.includes('class="math-pending"');
      drawn.push({ source, nodes: [...template.content.childNodes], pending, typeset });
      root.append(template.content);
    }
  });
  return <div ref={root} class={className()} onClick={onLink} on:auxclick={onLink} />;
}
