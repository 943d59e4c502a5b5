// Interface preferences kept in the web view's local storage: `persistedSetting` (JSON under
// "zq.<name>") and every preference the screens share, read once when this module loads; and
// the three plain markers stored as bare text. Storage failures never surface: a preference
// then lives only in memory.
import { createSignal, type Accessor } from "solid-js";

export type Setter<T> = (value: T) => void;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined; // access itself can be refused
  }
}

/** A reactive value that starts from local storage (JSON under "zq.<name>") and writes every change back. */
export function persistedSetting<T>(name: string, fallback: T): [Accessor<T>, Setter<T>] {
  const key = `zq.${name}`;
  let initial = fallback;
  try {
    const raw = storage()?.getItem(key);
    if (raw !== null && raw !== undefined) initial = JSON.parse(raw) as T;
  } catch {
    // not JSON: the default applies
  }
  const [value, setValue] = createSignal<T>(initial);
  const set: Setter<T> = (next) => {
    setValue(() => next);
    try {
      storage()?.setItem(key, JSON.stringify(next));
    } catch {
      // full or refused: kept in memory only
    }
  };
  return [value, set];
}

export type DrawerGroup = "date" | "subject";
export type SettingsTab = "account" | "tutor" | "reading" | "pen" | "voice" | "models" | "about";
export type ReadFont = "sans" | "serif" | "legible" | "dyslexic";
export type ReadWidth = "narrow" | "normal" | "wide";
export type ReadSpacing = "compact" | "normal" | "airy";
export type ReadMotion = "system" | "reduce";
export type InkSide = "left" | "right";

export const [drawerOpen, setDrawerOpen] = persistedSetting("drawer.open", true);
export const [drawerGroup, setDrawerGroup] = persistedSetting<DrawerGroup>("drawer.group", "date");
export const [settingsTab, setSettingsTab] = persistedSetting<SettingsTab>("settings.tab", "tutor");
/** Reading size in percent. */
export const [readSize, setReadSize] = persistedSetting("read.size", 100);
export const [readFont, setReadFont] = persistedSetting<ReadFont>("read.font", "sans");
export const [readWidth, setReadWidth] = persistedSetting<ReadWidth>("read.width", "normal");
export const [readSpacing, setReadSpacing] = persistedSetting<ReadSpacing>("read.spacing", "normal");
export const [readMotion, setReadMotion] = persistedSetting<ReadMotion>("read.motion", "system");
export const [inkSize, setInkSize] = persistedSetting("ink.size", 4);
export const [inkGrid, setInkGrid] = persistedSetting("ink.grid", true);
export const [inkPenOnly, setInkPenOnly] = persistedSetting("ink.penOnly", false);
export const [inkPressure, setInkPressure] = persistedSetting("ink.pressure", true);
export const [inkSide, setInkSide] = persistedSetting<InkSide>("ink.side", "right");
export const [inkAutoOpen, setInkAutoOpen] = persistedSetting("ink.autoOpen", true);
/** Width of the handwriting board in pixels. */
export const [inkWidth, setInkWidth] = persistedSetting("ink.width", 460);
export const [inkOpen, setInkOpen] = persistedSetting("ink.open", false);
export const [mapOpen, setMapOpen] = persistedSetting("map.open", true);
export const [thinkingOpen, setThinkingOpen] = persistedSetting("thinking.open", true);
/** The chosen voice model id; empty means the recommended one. */
export const [voiceModel, setVoiceModel] = persistedSetting("voice.model", "");
export const [remindReviews, setRemindReviews] = persistedSetting("remind.reviews", true);

// Plain markers: bare text, no prefix, no JSON.

/** "1" once any sign-in has succeeded on this computer. */
export const ACCOUNT_KNOWN = "account.known";
/** The local date (YYYY-MM-DD) of the last review reminder. */
export const REMIND_LAST = "remind.last";
/** The last review question asked about a node. */
export const reviewQuestionKey = (nodeId: string) => `review.q.${nodeId}`;

/** A marker's text; null when absent or when storage cannot be read. */
export function readMarker(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores a marker; false when storage refused it (callers that must know, such as reminders, check). */
export function writeMarker(key: string, value: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
