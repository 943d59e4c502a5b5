// Saving the settings record as the learner changes it: a burst of changes saves once, 500 ms
// after the last; saves run one after another; going back to the saved form saves nothing.
import type { Settings } from "../../api/commands";
import { readTutorPrefs } from "../../api/tutorPrefs";

export const AUTOSAVE_DELAY_MS = 500;

export type SaveState = { kind: "idle" } | { kind: "saving" } | { kind: "saved" } | { kind: "error"; message: string };

/** The record as compared between saves: without `has_key`, which only the native side sets. */
export function serialise(s: Settings): string {
  return JSON.stringify({ ...s, providers: s.providers.map(({ has_key: _, ...p }) => p) });
}

/** The record with every API key blank, as it reads back once saved. */
export function withoutKeys(s: Settings): Settings {
  return { ...s, providers: s.providers.map((p) => ({ ...p, api_key: "" })) };
}

/** The copy that is saved: a vision reference without a provider becomes two empty texts. */
export function toSave(s: Settings): Settings {
  const copy = structuredClone(s);
  if (!copy.vision?.provider_id) copy.vision = { provider_id: "", model: "" };
  return copy;
}

/** The record the screen edits: a deep copy whose tutor preferences have every member. */
export function workingCopy(s: Settings): Settings {
  const copy = structuredClone(s);
  copy.tutor = readTutorPrefs(s);
  return copy;
}

/** After a save, the keys it sent leave the copy: the native side keeps them now. */
export function forgetSentKeys(copy: Settings, sent: Settings): Settings {
  const next = structuredClone(copy);
  for (const p of next.providers) {
    const key = sent.providers.find((q) => q.id === p.id)?.api_key ?? "";
    if (key !== "" && p.api_key === key) {
      p.api_key = "";
      p.has_key = key !== "-";
    }
  }
  return next;
}

export interface Autosave {
  /** The working copy changed. */
  changed(copy: Settings): void;
  /** Saves at once when a change is waiting (leaving the screen). */
  flush(): void;
  dispose(): void;
}

export interface AutosaveDeps {
  /** Saves one record (`settingsSave`, then the store's reload). */
  save(record: Settings): Promise<void>;
  onState(state: SaveState): void;
  /** Called after a save with the record it sent, so secrets can leave the working copy. */
  onSaved?(record: Settings): void;
}

export function createAutosave(initial: Settings, deps: AutosaveDeps): Autosave {
  let saved = serialise(initial);
  let latest = initial;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let queue: Promise<void> = Promise.resolve();

  function enqueue() {
    const record = toSave(latest);
    // Once saved, a typed key leaves the working copy (`onSaved`): then nothing differs.
    saved = serialise(withoutKeys(latest));
    queue = queue.then(async () => {
      deps.onState({ kind: "saving" });
      try {
        await deps.save(record);
        deps.onSaved?.(record);
        deps.onState({ kind: "saved" });
      } catch (err) {
        deps.onState({ kind: "error", message: String(err) });
      }
    });
  }

  return {
    changed(copy) {
      latest = copy;
      clearTimeout(timer);
      timer = undefined;
      if (serialise(copy) === saved) return;
      timer = setTimeout(() => {
        timer = undefined;
        enqueue();
      }, AUTOSAVE_DELAY_MS);
    },
    flush() {
      if (timer === undefined) return;
      clearTimeout(timer);
      timer = undefined;
      enqueue();
    },
    dispose() {
      clearTimeout(timer);
      timer = undefined;
    },
  };
}
