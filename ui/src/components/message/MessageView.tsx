import { For, Show } from "solid-js";
import type { SessionMessage } from "../../api/commands";
import type { AssistantBody, ChoiceAnswer, UserBody } from "../../tutor/body";
import { AssistantMessage } from "./AssistantMessage";
import { citedPage } from "./citations";
import { CitationContext } from "./MarkdownView";
import { UserMessage } from "./UserMessage";

export interface MessageViewProps {
  message: SessionMessage;
  /** The next visible message: when it is the learner's, its choice is this reply's answer. */
  next?: SessionMessage;
  pending: boolean;
  selected?: number | null;
  onSelect?: (index: number) => void;
}

const textOf = (m: SessionMessage) => {
  const t = (m.body as AssistantBody | null)?.text;
  return typeof t === "string" ? t : "";
};

export function answerOf(next: SessionMessage | undefined): ChoiceAnswer | undefined {
  return next?.role === "user" ? ((next.body as UserBody | null)?.choice ?? undefined) : undefined;
}

export function MessageView(props: MessageViewProps) {
  return (
    <Show
      when={props.message.role === "assistant"}
      fallback={<UserMessage id={props.message.id} body={(props.message.body as UserBody | null) ?? { text: "" }} />}
    >
      <AssistantMessage
        id={props.message.id}
        text={textOf(props.message)}
        pending={props.pending}
        selected={props.selected}
        onSelect={props.onSelect}
        answered={answerOf(props.next)}
      />
    </Show>
  );
}

/** The messages the learner sees: all but the hidden source messages. */
export const visibleMessages = (messages: readonly SessionMessage[]) =>
  messages.filter((m) => !(m.role === "user" && (m.body as UserBody | null)?.hidden === true));

export interface MessageListProps {
  /** A stored conversation, oldest first, hidden messages included. */
  messages: readonly SessionMessage[];
  /** The session has a document: page citations become buttons. */
  citations?: boolean;
  onCite?: (page: number) => void;
}

/** A stored conversation, read-only: nothing is pending and no option can be chosen. */
export function MessageList(props: MessageListProps) {
  const visible = () => visibleMessages(props.messages);
  return (
    <CitationContext.Provider value={!!props.citations}>
      <div
        class="msg-list"
        onClick={(e) => {
          const page = citedPage(e.target);
          if (page !== undefined) props.onCite?.(page);
        }}
      >
        <For each={visible()}>{(m, i) => <MessageView message={m} next={visible()[i() + 1]} pending={false} />}</For>
      </div>
    </CitationContext.Provider>
  );
}
