// A block of rendered tutor text. Citations become page buttons only where the surrounding
// view has a document to open (the citation context); links never navigate the window.
import { createContext, createEffect, createMemo, useContext } from "solid-js";
import { openUrl } from "../../api/commands";
import { linkCitations } from "./citations";
import { takeLinkClick } from "./links";
import { formulaBudget, type FormulaBudget } from "./bounds";
import { markdownBlocks, plainTextHtml, plainTextPieces, renderGrowing, renderMarkdown } from "./markdown";
import { mathReady, mathTypesetRound } from "./typesetter";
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
  const linked = (html: string) => (citations ? linkCitations(html) : html);
  const htmlOf = (text: string) => {
    try {
      return linked(renderMarkdown(text, budget()));
    } catch {
      return plainTextHtml(text); // nothing a reply holds may keep it from being shown
    }
  };
  const onLink = (e: MouseEvent) => takeLinkClick(e, openOutside);
  const className = () => (props.class ? "md " + props.class : "md");
  if (!props.streaming) {
    // Re-renders when the text changes or the typesetter becomes ready (renderMarkdown reads it).
    const html = createMemo(() => (props.plain ? plainTextHtml(props.text) : htmlOf(props.text)));
    // The HTML comes out of the sanitiser (markdown.ts): nothing of the reply runs or escapes.
    // eslint-disable-next-line solid/no-innerhtml
    return <div class={className()} innerHTML={html()} onClick={onLink} on:auxclick={onLink} />;
  }
  let root!: HTMLDivElement;
  if (props.plain)
    drawPlainGrowing(
      () => root,
      () => props.text,
    );
  else
    drawMarkdownGrowing(
      () => root,
      () => props.text,
      linked,
    );
  return <div ref={root} class={className()} onClick={onLink} on:auxclick={onLink} />;
}

interface Block {
  source: string;
  nodes: ChildNode[];
  /** What its formulas took from the view's budget, given back when the block is drawn again. */
  formulas: number;
  tex: number;
  /** Some formula shows pending, to be typeset between frames. */
  pending: boolean;
}

/**
 * Markdown that grows at its end: the closed blocks keep their nodes, and only the blocks whose
 * source changed (the open tail) are read and drawn again. A formula never typeset before shows
 * its source until it is typeset between frames; then the blocks that show it are drawn again
 * in place.
 */
function drawMarkdownGrowing(root: () => HTMLElement, text: () => string, linked: (html: string) => string) {
  const drawn: Block[] = [];
  const budget = formulaBudget();
  const giveBack = (block: Block) => {
    budget.formulas += block.formulas;
    budget.tex += block.tex;
  };
  const draw = (source: string, before: ChildNode | null): Block => {
    const template = document.createElement("template");
    const { formulas, tex } = budget;
    let pending = false;
    try {
      const out = renderGrowing(source, budget);
      pending = out.pending;
      template.innerHTML = linked(out.html);
    } catch {
      template.innerHTML = plainTextHtml(source); // nothing a reply holds may keep it from being shown
    }
    const nodes = [...template.content.childNodes];
    root().insertBefore(template.content, before);
    return { source, nodes, formulas: formulas - budget.formulas, tex: tex - budget.tex, pending };
  };
  const undraw = (from: number) => {
    for (const block of drawn.splice(from)) {
      for (const n of block.nodes) n.remove();
      giveBack(block);
    }
  };
  let drawnWithMath = false;
  let round = mathTypesetRound();
  let sources: string[] | undefined;
  createEffect(() => {
    sources = markdownBlocks(text(), sources);
    // Every formula is typeset once the typesetter is ready.
    if (mathReady() !== drawnWithMath) {
      drawnWithMath = mathReady();
      undraw(0);
    }
    let same = 0;
    while (same < drawn.length && same < sources.length && drawn[same].source === sources[same]) same++;
    undraw(same);
    if (mathTypesetRound() !== round) {
      round = mathTypesetRound();
      drawn.forEach((block, i) => {
        if (!block.pending || block.nodes.length === 0) return;
        giveBack(block);
        drawn[i] = draw(block.source, block.nodes[0]);
        for (const n of block.nodes) n.remove();
      });
    }
    for (const source of sources.slice(same)) drawn.push(draw(source, null));
  });
}

/**
 * Plain text that grows at its end: the pieces drawn stay, and the text that came since is
 * appended to the last piece or starts new ones, so a frame's work follows what arrived rather
 * than the length of the text.
 */
function drawPlainGrowing(root: () => HTMLElement, text: () => string) {
  const drawn: { text: string; node: HTMLElement }[] = [];
  // The text of the drawn pieces before the last (`closedCount` of them): those are whole while
  // the text continues it.
  let closed = "";
  let closedCount = 0;
  createEffect(() => {
    const now = text();
    if (!now.startsWith(closed)) {
      for (const piece of drawn.splice(0)) piece.node.remove();
      closed = "";
      closedCount = 0;
    }
    const last = drawn.pop();
    const fresh = plainTextPieces(now.slice(closed.length));
    if (last && fresh.length > 0 && fresh[0].startsWith(last.text)) {
      if (fresh[0].length > last.text.length) last.node.append(fresh[0].slice(last.text.length));
      last.text = fresh.shift()!;
      drawn.push(last);
    } else {
      last?.node.remove();
    }
    for (const piece of fresh) {
      const node = document.createElement("p");
      node.className = "md-plain";
      node.textContent = piece;
      root().append(node);
      drawn.push({ text: piece, node });
    }
    for (; closedCount < drawn.length - 1; closedCount++) closed += drawn[closedCount].text;
  });
}
