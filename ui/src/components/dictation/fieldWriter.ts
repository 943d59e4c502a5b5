// Puts dictated text into a text field where the caret was: live partial texts replace one
// another in place, and a settled text stays and moves the place past itself.

export type TextField = HTMLInputElement | HTMLTextAreaElement;

export interface DictationWriter {
  /** Shows a live guess, replacing the previous one. */
  partial(text: string): void;
  /** Writes a segment's final text over the live guess and keeps it. */
  settle(text: string): void;
}

const caret = (field: TextField) => field.selectionStart ?? field.value.length;

export function fieldWriter(field: TextField): DictationWriter {
  let position = caret(field);
  let shown = ""; // the live text last written at `position`
  // The field as the last write left it: any other value or caret means the learner acted.
  let left = { value: field.value, caret: position };

  // Answers what was put into the field: the text, with a blank in front when needed.
  function write(text: string): string {
    const value = field.value;
    if (value !== left.value || caret(field) !== left.caret) {
      // The learner typed or moved: dictation goes on at the caret, the live text stays.
      position = caret(field);
      shown = "";
    }
    const before = value.slice(0, position);
    const written = text !== "" && before !== "" && !/\s$/.test(before) ? ` ${text}` : text;
    field.value = before + written + value.slice(position + shown.length);
    const end = position + written.length;
    field.setSelectionRange(end, end);
    field.scrollTop = field.scrollHeight;
    left = { value: field.value, caret: end };
    // The screen that owns the field follows its value through its input handler.
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return written;
  }

  return {
    partial(text) {
      shown = write(text);
    },
    settle(text) {
      position += write(text).length;
      shown = "";
    },
  };
}
