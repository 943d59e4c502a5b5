// Room for the conversation in a small window. Beside the lesson map or the board, a session
// keeps a conversation column of at least CONVERSATION_MIN pixels, and the sessions drawer
// gives way first: it closes as if toggled with Ctrl+B while there is no room, and comes back
// once the window has room for it again. Only the room decides this; the learner's own
// choice stays theirs: the stored preference is never changed by it, a drawer the learner
// closed stays closed when the window grows, and a drawer the learner opens while it has
// given way stays open while the session is on screen.
import { createSignal } from "solid-js";
import { drawerOpen, setDrawerOpen } from "../api/prefs";

/** The narrowest conversation column beside the map and the board. */
export const CONVERSATION_MIN = 480;
/** The width of the open drawer. */
export const DRAWER_WIDTH = 284;

/** A side panel of the session: the width it asks for and the width it got. */
export interface Side {
  wanted: number;
  actual: number;
}

/**
 * Pixels to spare beyond the conversation's minimum: the column's width less the minimum,
 * less what the side panels had to give up (they shrink before the column does).
 */
export function roomLeft(conversation: number, sides: Side[]): number {
  const given = sides.reduce((sum, s) => sum + Math.max(0, s.wanted - s.actual), 0);
  return conversation - CONVERSATION_MIN - given;
}

/**
 * Whether the drawer gives way, from the room measured with the drawer as it is now. With the
 * drawer hidden, the drawer's own width is counted as already taken, less what a side panel
 * would give back by stepping aside in the narrower session (`freed`), so that bringing the
 * drawer back never leaves the conversation short (and so never makes it give way at once).
 */
export function givesWay(room: number, drawerOnScreen: boolean, freed = 0): boolean {
  return (drawerOnScreen ? room : room - DRAWER_WIDTH + freed) < 0;
}

const [yielding, setYielding] = createSignal(false);
const [insisted, setInsisted] = createSignal(false);

/** The drawer is on screen: the learner wants it, and it has room or the learner insisted. */
export const drawerShown = () => drawerOpen() && (!yielding() || insisted());

/** Ctrl+B and the rail's button: hide the drawer on screen, or show the one that is not. */
export function toggleDrawer() {
  if (drawerShown()) {
    setDrawerOpen(false);
    setInsisted(false);
  } else {
    setDrawerOpen(true);
    setInsisted(yielding());
  }
}

/**
 * What the session on screen measured (null: no session on screen, nothing to make room for),
 * and what its side panels would give back were the drawer there.
 */
export function reportRoom(room: number | null, freed = 0) {
  // A learner who opened the drawer while it had given way keeps it for the rest of this
  // session's visit: the widths measured while it slides open say nothing against that.
  if (room === null) setInsisted(false);
  setYielding(room !== null && givesWay(room, drawerShown(), freed));
}
