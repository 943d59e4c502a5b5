// Whether the conversation follows its end. The rule: the view follows the end while the
// learner is at it (within STICK_PX of the bottom), and stops following only when the learner
// moves up themselves (wheel, touch, keys, the scroll bar). At the end of a turn the view is
// therefore at the end when the learner was at the end before it, and a learner who scrolled
// up to reread stays where they are.
//
// Scroll events alone cannot tell the learner from the page: a reply that lays out again after
// the view was scrolled (the question card drawn in place of the streamed text, a formula
// typeset late, the composer's confidence row coming back) moves or lengthens the content, and
// a scroll event measured after such a change reads as "far from the end" although the
// learner never moved. Judging by that distance is what left the view on the card just
// answered. So a scroll event can only bring following back (the learner reached the end);
// leaving is decided by the learner's own input. Content that changes size while following is
// followed again (the view watches the conversation's size).

/** The learner counts as at the end of the conversation within this many pixels of it. */
export const STICK_PX = 80;

export interface ScrollBox {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export const atEnd = (box: ScrollBox) => box.scrollHeight - box.scrollTop - box.clientHeight <= STICK_PX;

export function createStickiness() {
  let following = true;
  // The learner is moving the view: scroll events now say where they went.
  let learnerMoving = false;
  return {
    following: () => following,
    /** Sending, or opening at the end: follow from now on. */
    follow() {
      following = true;
      learnerMoving = false;
    },
    /** A message named by the route is shown: the view stays on it. */
    stay() {
      following = false;
    },
    /** The learner's own input that scrolls: wheel, touch, a key, a press on the scroll bar. */
    learnerInput() {
      learnerMoving = true;
    },
    /** The learner's press on the scroll bar ended. */
    learnerDone() {
      learnerMoving = false;
    },
    /** A scroll of the conversation, by the learner, the page or the view itself. */
    scrolled(box: ScrollBox) {
      if (atEnd(box)) {
        following = true;
        learnerMoving = false;
      } else if (learnerMoving) following = false;
    },
  };
}
