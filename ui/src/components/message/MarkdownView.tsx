// A block of rendered tutor text. Citations become page buttons only where the surrounding
// view has a document to open (the citation context); links never navigate the window.
import { createContext, createMemo, useContext } from "solid-js";
import { openUrl } from "../../api/commands";
import { linkCitations } from "./citations";
import { takeLinkClick } from "./links";
import { renderMarkdown } from "./markdown";
import "./message.css";

/** True where page citations open the session's document (a session with a document). */
export const CitationContext = createContext(false);

const openOutside = (url: string) => void openUrl(url).catch(() => {});

export function MarkdownView(props: { text: string; class?: string }) {
  const citations = useContext(CitationContext);
  // Re-renders when the text changes or the typesetter becomes ready (renderMarkdown reads it).
  const html = createMemo(() => {
    const out = renderMarkdown(props.text);
    return citations ? linkCitations(out) : out;
  });
  const onLink = (e: MouseEvent) => takeLinkClick(e, openOutside);
  return (
    <div
      class={props.class ? "md " + props.class : "md"}
      innerHTML={html()}
      onClick={onLink}
      on:auxclick={onLink}
    />
  );
}
