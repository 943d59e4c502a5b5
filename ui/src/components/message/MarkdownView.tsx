// A block of rendered tutor text. Citations become page buttons only where the surrounding
// view has a document to open (the citation context); links never navigate the window.
import { createContext, createEffect, createMemo, createSignal, onCleanup, useContext } from "solid-js";
import { openUrl } from "../../api/commands";
import { linkCitations } from "./citations";
import { takeLinkClick } from "./links";
import {
  capMarkRuns,
  formulaBudget,
  noFormulas,
  pay,
  spendMarkdown,
  spentSince,
  textBudget,
  type FormulaBudget,
  type TextBudget,
} from "./bounds";
import {
  appendsAsText,
  forgetDrawn,
  markdownBlocks,
  offerDrawn,
  plainTextHtml,
  plainTextPieces,
  renderGrowing,
  renderMarkdownSoon,
  type RenderedText,
  type Settling,
} from "./markdown";
import { formulasDrawn } from "./heights";
import { mathReady, mathTypesetRound } from "./typesetter";
import "./message.css";

/** True where page citations open the session's document (a session with a document). */
export const CitationContext = createContext(false);

/**
 * What the texts of one message may still have drawn, shared by its Markdown views in the order
 * they are drawn; a new budget for each drawing of the message. Outside a message, each view
 * has a message's budget of its own.
 */
export const TextBudgetContext = createContext<() => TextBudget | undefined>(() => undefined);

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
  const messageBudget = useContext(TextBudgetContext);
  const linked = (html: string) => (citations ? linkCitations(html) : html);
  // The text within its budget: its Markdown, and the rest as plain text after it.
  const htmlOf = (text: string): Settling => {
    const budget = messageBudget() ?? textBudget();
    const [markdown, plain] = spendMarkdown(budget, text);
    const rest = plain === "" ? "" : plainTextHtml(plain);
    const whole = (drawn: Settling): Settling => ({
      html: linked(drawn.html) + rest,
      settle: drawn.settle && (() => whole(drawn.settle!())),
    });
    try {
      return whole(markdown === "" ? { html: "" } : renderMarkdownSoon(markdown, budget, { reuseDrawn: true }));
    } catch {
      return { html: plainTextHtml(text) }; // nothing a reply holds may keep it from being shown
    }
  };
  const onLink = (e: MouseEvent) => takeLinkClick(e, openOutside);
  const className = () => (props.class ? "md " + props.class : "md");
  let root!: HTMLDivElement;
  if (!props.streaming) {
    // Drawn again when the text changes, its message is drawn again or the typesetter becomes
    // ready. Formulas left to the tasks between frames are filled in as they get typeset, from
    // what was drawn.
    const drawing = createMemo<(Settling & { text: string; budget?: TextBudget; math: boolean }) | undefined>((was) => {
      const text = capMarkRuns(props.text);
      const budget = messageBudget();
      const math = mathReady();
      if (props.plain) return { html: plainTextHtml(text), text, math };
      if (was?.settle && was.text === text && was.budget === budget && was.math === math) {
        mathTypesetRound();
        return { ...was.settle(), text, budget, math };
      }
      const drawn = htmlOf(text);
      if (drawn.settle) mathTypesetRound();
      return { ...drawn, text, budget, math };
    }, undefined);
    const html = () => drawing()!.html;
    // Once drawn, its formulas are measured in the message (heights.ts).
    createEffect(() => {
      html();
      formulasDrawn(root);
    });
    return (
      // The HTML comes out of the sanitiser (markdown.ts): nothing of the reply runs or escapes.
      // eslint-disable-next-line solid/no-innerhtml
      <div ref={root} class={className()} innerHTML={html()} onClick={onLink} on:auxclick={onLink} />
    );
  }
  const text = () => capMarkRuns(props.text);
  if (props.plain) drawPlainGrowing(() => root, text);
  else drawMarkdownGrowing(() => root, text, linked);
  return <div ref={root} class={className()} onClick={onLink} on:auxclick={onLink} />;
}

interface Block {
  source: string;
  /** Its HTML before citations are linked; undefined where it could not be drawn as Markdown. */
  html: string | undefined;
  nodes: ChildNode[];
  /** What its formulas took from the view's budget, given back when the block is drawn again. */
  spent: FormulaBudget;
  /** Some formula shows pending, to be typeset between frames. */
  pending: boolean;
  /** Some formula shows its source because the budget ran out. */
  cut: boolean;
}

/** Whether `fresh` can be patched into `old`: the same kind of node, with the same attributes. */
function sameShape(old: Node, fresh: Node): boolean {
  if (old.nodeType !== fresh.nodeType || old.nodeName !== fresh.nodeName) return false;
  if (!(old instanceof Element) || !(fresh instanceof Element)) return true;
  if (old.attributes.length !== fresh.attributes.length) return false;
  for (const a of fresh.attributes) if (old.getAttribute(a.name) !== a.value) return false;
  return true;
}

/** How deep `patch` goes into a block before it replaces what differs whole. */
const PATCH_DEPTH = 8;

/** Makes `old` equal to `fresh`, of the same shape, keeping its equal children and nodes. */
function patch(old: Node, fresh: Node, depth = 0) {
  if (!(old instanceof Element)) {
    if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
    return;
  }
  const was = old.childNodes;
  const now = [...fresh.childNodes];
  let i = 0;
  while (i < was.length && i < now.length && was[i].isEqualNode(now[i])) i++;
  for (; i < now.length; i++) {
    const o = was[i];
    if (o && depth < PATCH_DEPTH && sameShape(o, now[i])) patch(o, now[i], depth + 1);
    else if (o) o.replaceWith(now[i]);
    else old.append(now[i]);
  }
  while (was.length > now.length) old.lastChild!.remove();
}

/** Drawing per task of a reply that grows by much at once, ms; one block at least. */
const DRAW_SLICE_MS = 30;

/**
 * Markdown that grows at its end: the closed blocks keep their nodes, and only the blocks whose
 * source changed (the open tail) are read and drawn again. A formula never typeset before shows
 * its source until it is typeset between frames; then the blocks that show it are drawn again
 * in place. Much new text at once (a large delta) is drawn a few blocks per task, so that the
 * window keeps answering.
 */
function drawMarkdownGrowing(root: () => HTMLElement, text: () => string, linked: (html: string) => string) {
  const drawn: Block[] = [];
  const budget = formulaBudget();
  const giveBack = (block: Block) => pay(budget, block.spent, -1);
  // The block's nodes, drawn but not yet in the view.
  const made = (source: string): { block: Block; content: DocumentFragment } => {
    const template = document.createElement("template");
    const before = { ...budget };
    let out: ReturnType<typeof renderGrowing> | undefined;
    try {
      out = renderGrowing(source, budget);
      template.innerHTML = linked(out.html);
    } catch {
      out = undefined;
      template.innerHTML = plainTextHtml(source); // nothing a reply holds may keep it from being shown
    }
    const block = {
      source,
      html: out?.html,
      nodes: [...template.content.childNodes],
      spent: spentSince(before, budget),
      pending: !!out?.pending,
      cut: !!out?.cut,
    };
    return { block, content: template.content };
  };
  const draw = (source: string, before: ChildNode | null): Block => {
    const { block, content } = made(source);
    root().insertBefore(content, before);
    return block;
  };
  // A block drawn again where it stands. Into the nodes it has where they keep their shape: then
  // only what changed in them changes (most often the text at the end of a paragraph), and the
  // engine styles no new elements.
  const redraw = (at: number, source: string) => {
    const old = drawn[at];
    giveBack(old);
    const { block, content } = made(source);
    if (block.nodes.length === old.nodes.length && old.nodes.every((n, i) => sameShape(n, block.nodes[i]))) {
      old.nodes.forEach((n, i) => patch(n, block.nodes[i]));
      block.nodes = old.nodes;
    } else {
      root().insertBefore(content, old.nodes[0] ?? null);
      for (const n of old.nodes) n.remove();
    }
    drawn[at] = block;
  };
  const undraw = (from: number) => {
    for (const block of drawn.splice(from)) {
      for (const n of block.nodes) n.remove();
      giveBack(block);
    }
  };
  // The text drawn whole, as a stored message draws it, once every block is drawn as it will
  // stay: the stored reply that takes this view's place need not render it again.
  const whole = (): RenderedText | undefined => {
    if (!sources || drawn.length !== sources.length || drawnWithMath !== mathReady()) return undefined;
    if (drawn.some((b) => b.html === undefined || b.pending || b.cut)) return undefined;
    const spent = noFormulas();
    for (const b of drawn) pay(spent, b.spent, -1);
    return { html: drawn.map((b) => b.html).join(""), ...spent };
  };
  // Plain words that continue the open paragraph are added to its nodes as they are.
  const appendToParagraph = (added: string): boolean => {
    const block = drawn.at(-1);
    const p = block?.nodes[0];
    if (!sources || !block || drawn.length !== sources.length || !(p instanceof HTMLParagraphElement)) return false;
    if (!appendsAsText(block.source, block.html, added)) return false;
    p.append(added);
    block.source += added;
    block.html = block.html!.slice(0, -"</p>\n".length) + added + "</p>\n";
    sources[sources.length - 1] = block.source;
    return true;
  };
  onCleanup(() => forgetDrawn(whole));
  // A task that goes on drawing what the last one left.
  const [more, setMore] = createSignal(0);
  let moreDue = false;
  const drawMoreLater = () => {
    if (moreDue) return;
    moreDue = true;
    setTimeout(() => {
      moreDue = false;
      setMore((n) => n + 1);
    }, 0);
  };
  let drawnWithMath = false;
  let round = mathTypesetRound();
  let read: string | undefined;
  let sources: string[] | undefined;
  createEffect(() => {
    more();
    const now = text();
    const appended = read !== undefined && now.startsWith(read) && appendToParagraph(now.slice(read.length));
    if (now !== read && !appended) sources = markdownBlocks(now, sources);
    read = now;
    const blocks = sources!;
    // Every formula is typeset once the typesetter is ready.
    if (mathReady() !== drawnWithMath) {
      drawnWithMath = mathReady();
      undraw(0);
    }
    let same = 0;
    while (same < drawn.length && same < blocks.length && drawn[same].source === blocks[same]) same++;
    // The open block, changed, is drawn again where it stands.
    if (same === drawn.length - 1 && same < blocks.length) {
      redraw(same, blocks[same]);
      same++;
    }
    undraw(same);
    if (mathTypesetRound() !== round) {
      round = mathTypesetRound();
      drawn.forEach((block, i) => {
        if (block.pending && block.nodes.length > 0) redraw(i, block.source);
      });
    }
    const started = performance.now();
    while (drawn.length < blocks.length) {
      if (drawn.length > same && performance.now() - started >= DRAW_SLICE_MS) {
        drawMoreLater();
        break;
      }
      drawn.push(draw(blocks[drawn.length], null));
    }
    offerDrawn(now, whole);
    formulasDrawn(root());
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
