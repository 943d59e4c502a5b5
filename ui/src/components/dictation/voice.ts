// Dictation's state for the whole page: the voice models and their downloads, the one
// dictation that may run (owned by one microphone button), and the error shown beside it.
import { createSignal } from "solid-js";
import * as cmd from "../../api/commands";
import type { DictationModels } from "../../api/commands";
import { setVoiceModel, voiceModel as storedVoiceModel } from "../../api/prefs";
import { settings } from "../../api/store";
import { readTutorPrefs } from "../../api/tutorPrefs";
import type { DictationWriter } from "./fieldWriter";

export interface VoiceModelInfo {
  id: string;
  label: string;
  hint: string;
}

/** The voice models, in the order they are offered. */
export const VOICE_MODELS: readonly VoiceModelInfo[] = [
  { id: "base", label: "Rápido", hint: "O texto sai quase na hora. Erra mais em nomes e termos técnicos." },
  { id: "small", label: "Equilibrado", hint: "Bom em português e rápido o bastante no processador." },
  {
    id: "turbo",
    label: "Preciso",
    hint: "O que menos erra, inclusive termos difíceis. Rápido com placa de vídeo; no processador, lento.",
  },
];

/** The model that writes the live text when there is no GPU. */
const FAST_MODEL = "base";
const DEFAULT_MODEL = "small";
/** When the shell prepares the needed voice models after start. */
export const VOICE_PREPARE_DELAY_MS = 4000;
const HINT_MAX = 200;

export const NOTHING_HEARD = "Não ouvi nada. Fale mais perto do microfone.";
export const NEEDS_MODEL = "Para ditar, baixe um modelo de voz. Ele roda neste computador.";
export const stillDownloading = (percent: number) =>
  `O modelo de voz está baixando (${percent}%). O ditado funciona assim que terminar.`;

export type DictationPhase = "starting" | "listening" | "finishing";

/** Whatever identifies a microphone button: each button is its own owner. */
export type DictationOwner = object;

export interface DictationState {
  owner: DictationOwner;
  phase: DictationPhase;
  /** 0 to 1. */
  level: number;
}

export interface DictationError {
  owner: DictationOwner;
  message: string;
  /** No model is installed nor coming: the bubble offers the download. */
  needsModel: boolean;
}

export const [voiceSetup, setVoiceSetup] = createSignal<DictationModels | null>(null);
/** Bytes received so far, by model id, for the downloads running now. */
export const [downloads, setDownloads] = createSignal<Readonly<Record<string, number>>>({});
export const [dictation, setDictation] = createSignal<DictationState | null>(null);
export const [dictationError, setDictationError] = createSignal<DictationError | null>(null);

/** The stored choice, else the recommendation, else the balanced model. */
export function resolveVoiceModel(stored: string, setup: DictationModels | null): string {
  return stored || setup?.recommended || DEFAULT_MODEL;
}

export const chosenVoiceModel = () => resolveVoiceModel(storedVoiceModel(), voiceSetup());

/** The models a choice needs installed: without a GPU the fast one writes the live text. */
export function voiceNeeds(id: string, setup: DictationModels | null): string[] {
  return setup?.gpu || id === FAST_MODEL ? [id] : [id, FAST_MODEL];
}

/** The language dictation listens for: the tutor's, or the web view's in automatic mode, as "pt". */
export function dictationLanguage(preference: string, viewLanguage: string | undefined): string {
  const language = preference === "auto" ? viewLanguage || "auto" : preference;
  const code = language.split("-")[0].toLowerCase();
  // A view started under the C or POSIX locale reports "c": the engine knows no such language,
  // so anything that is not a language code lets it detect the language itself.
  return /^[a-z]{2,3}$/.test(code) ? code : "auto";
}

const installed = (id: string) => voiceSetup()?.models.find((m) => m.id === id)?.installed === true;

export async function refreshVoiceModels(): Promise<void> {
  try {
    setVoiceSetup(await cmd.dictationModels());
  } catch {
    // The list keeps what it showed.
  }
}

/** Downloads a model unless it is downloading already; the list is refreshed at the end. */
export async function downloadVoiceModel(id: string): Promise<void> {
  if (id in downloads()) return;
  setDownloads((d) => ({ ...d, [id]: 0 }));
  try {
    await cmd.dictationDownload(id, (bytes) => {
      if (id in downloads()) setDownloads((d) => ({ ...d, [id]: bytes }));
    });
  } finally {
    setDownloads((d) => {
      const { [id]: _, ...rest } = d;
      return rest;
    });
    await refreshVoiceModels();
  }
}

/** Fetches, one after the other, the models the current choice needs and lacks. */
export async function prepareVoice(): Promise<void> {
  await refreshVoiceModels();
  for (const id of voiceNeeds(chosenVoiceModel(), voiceSetup())) {
    if (installed(id)) continue;
    try {
      await downloadVoiceModel(id);
    } catch {
      // Tried again at the next start, or from the voice tab.
    }
  }
}

/** Stores a choice and fetches, one after the other, what it needs; a failure passes to the caller. */
export async function chooseVoiceModel(id: string): Promise<void> {
  setVoiceModel(id);
  for (const m of voiceNeeds(id, voiceSetup())) if (!installed(m)) await downloadVoiceModel(m);
}

/** The start-up task: prepares the voice models a little after start; answers how to stop it. */
export function startVoicePreparation(): () => void {
  const timer = setTimeout(() => void prepareVoice(), VOICE_PREPARE_DELAY_MS);
  return () => clearTimeout(timer);
}

// ---------------------------------------------------------------------------------------------
// The dictation

interface StartToken {
  cancelled: boolean;
}
let current: StartToken | null = null;

const cutHint = (hint: string) => Array.from(hint).slice(0, HINT_MAX).join("");

/** Starts a dictation for `owner` writing through `writer`, unless one runs already. */
export async function startDictation(owner: DictationOwner, writer: DictationWriter, hint = ""): Promise<void> {
  if (dictation()) return;
  setDictationError(null);
  if (!voiceSetup()) await refreshVoiceModels();
  if (dictation()) return;
  const model = chosenVoiceModel();
  if (!installed(model)) {
    const got = downloads()[model];
    const size = voiceSetup()?.models.find((m) => m.id === model)?.bytes ?? 0;
    const message = got !== undefined && size > 0 ? stillDownloading(Math.floor((got / size) * 100)) : NEEDS_MODEL;
    setDictationError({ owner, message, needsModel: got === undefined });
    return;
  }
  const token: StartToken = { cancelled: false };
  current = token;
  const mine = () => !token.cancelled && dictation()?.owner === owner;
  setDictation({ owner, phase: "starting", level: 0 });
  const language = dictationLanguage(readTutorPrefs(settings()).language, globalThis.navigator?.language);
  try {
    await cmd.dictationStart(model, language, cutHint(hint), (event) => {
      if (token.cancelled) return;
      if (event.type === "level") {
        const d = dictation();
        if (d && d.owner === owner && d.phase === "listening") setDictation({ ...d, level: event.value });
      } else if (event.type === "partial") writer.partial(event.text);
      else writer.settle(event.text);
    });
    if (mine()) setDictation({ owner, phase: "listening", level: 0 });
  } catch (err) {
    if (token.cancelled) return;
    if (current === token) current = null;
    setDictation(null);
    setDictationError({ owner, message: String(err), needsModel: false });
  }
}

/** Ends the listening dictation; its last text arrives through the writer. */
export async function stopDictation(): Promise<void> {
  const d = dictation();
  if (!d || d.phase !== "listening") return;
  const token = current;
  const finishing = { owner: d.owner, phase: "finishing" as const, level: 0 };
  setDictation(finishing);
  try {
    const text = await cmd.dictationStop();
    if (text === "") setDictationError({ owner: d.owner, message: NOTHING_HEARD, needsModel: false });
  } catch (err) {
    setDictationError({ owner: d.owner, message: String(err), needsModel: false });
  } finally {
    if (dictation() === finishing) setDictation(null);
    if (current === token) current = null;
  }
}

/** Drops the running dictation at once: nothing more is written. */
export function cancelDictation(): void {
  if (!dictation()) return;
  if (current) current.cancelled = true;
  current = null;
  setDictation(null);
  cmd.dictationCancel().catch(() => {});
}
