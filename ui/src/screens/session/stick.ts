// Whether the conversation follows its end. The rule: the view follows the end while the
// learner is at it (within STICK_PX of the bottom), and stops following only when the learner
// moves up. At the end of a turn the view is therefore at the end when the learner was at the
// end before it, and a learner who scrolled up to reread stays where they are.
//
// Only a move up counts as leaving: a reply that grows or lays out again after the view was
// scrolled (a question card drawn after the streamed text, a formula typeset late) lengthens
// the content without any scroll, and a scroll event measured after such a change would read
// as "far from the end" although the learner never moved. Judging by distance alone is what
// left the view on the card just answered. Content that grows while following is followed
// again (the view watches the conversation's size).

/** The learner counts as at the end of the conversation within this many pixels of it. */
export const STICK_PX = 80;

export interface ScrollBox {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export function createStickiness() {
  let following = true;
  let lastTop = 0;
  return {
    following: () => following,
    /** Sending, or opening at the end: follow from now on. */
    follow(box?: ScrollBox) {
      following = true;
      if (box) lastTop = box.scrollTop;
    },
    /** A message named by the route is shown: the view stays on it. */
    stay() {
      following = false;
    },
    /** A scroll of the conversation, by the learner or by the view itself. */
    scrolled(box: ScrollBox) {
      const top = box.scrollTop;
      if (box.scrollHeight - top - box.clientHeight <= STICK_PX) following = true;
      else if (top < lastTop - 1) following = false;
      lastTop = top;
    },
  };
}
