// Message rendering: tutor text as Markdown with formulas and page citations, question cards,
// block chips, learner messages, and a read-only conversation.
export { AssistantMessage, plainReplyText, type AssistantMessageProps } from "./AssistantMessage";
export { citedPage, findCitations, linkCitations } from "./citations";
export { openableUrl, takeLinkClick } from "./links";
export { renderMarkdown } from "./markdown";
export { CitationContext, MarkdownView } from "./MarkdownView";
export {
  MessageList,
  MessageView,
  answerOf,
  visibleMessages,
  type MessageListProps,
  type MessageViewProps,
} from "./MessageView";
export { QuestionCard, type QuestionCardProps } from "./QuestionCard";
export { loadMath, mathReady } from "./typesetter";
export { UserMessage, type UserMessageProps } from "./UserMessage";
