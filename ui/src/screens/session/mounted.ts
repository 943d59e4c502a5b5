// Which of a long conversation's messages are in the page. Only the newest ones are mounted
// when a session opens; older ones are added a step at a time as the learner scrolls up, and
// all of them before the conversation is printed. The mounted messages always run from some
// message to the newest one, so a new message is mounted as it arrives.

/** Messages added at once when the learner nears the top of what is mounted. */
export const MOUNT_STEP = 24;

/**
 * The index of the first mounted message of `count` visible ones: `from` once set (never past
 * the end), else the last `MOUNT_STEP`.
 */
export function firstMounted(count: number, from: number | null): number {
  if (from === null) return Math.max(0, count - MOUNT_STEP);
  return Math.max(0, Math.min(from, count));
}

/** The first mounted message after adding one step of older ones before `first`. */
export const mountOlder = (first: number): number => Math.max(0, first - MOUNT_STEP);

/**
 * The first mounted message once the message at `index` must be in the page (one the route
 * names): a few older ones come with it, so it can be scrolled to the middle of the view.
 */
export const mountThrough = (first: number, index: number): number =>
  index < 0 ? first : Math.min(first, Math.max(0, index - 4));
