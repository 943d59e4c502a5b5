// The learner's tutor preferences, kept in the settings record's `tutor` member: every member
// present, the defaults filling what the record lacks.
import type { Settings } from "./commands";

export interface TutorPrefs {
  /** "auto" follows the language the learner writes in. */
  language: string;
  level: string;
  style: string;
  length: string;
  /** A sentence about the learner. */
  about: string;
  /** The study area; empty when none was chosen. */
  area: string;
}

export const TUTOR_PREFS_DEFAULTS: Readonly<TutorPrefs> = Object.freeze({
  language: "auto",
  level: "standard",
  style: "balanced",
  length: "medium",
  about: "",
  area: "",
});

export function readTutorPrefs(settings: Settings | null | undefined): TutorPrefs {
  const tutor = settings?.tutor;
  const given = typeof tutor === "object" && tutor !== null && !Array.isArray(tutor) ? tutor : {};
  return { ...TUTOR_PREFS_DEFAULTS, ...given };
}
