// What follows a successful sign-in: the marker that opens the gate on sign-in next time,
// the account in the store, and a tutor the account may use.
import type { AccountRecord } from "../../api/commands";
import { settingsSave } from "../../api/commands";
import { ACCOUNT_KNOWN, writeMarker } from "../../api/prefs";
import { loadSettings, setAccount, settings } from "../../api/store";
import { tutorAfterSignIn } from "./logic";

export async function signedIn(record: AccountRecord | null): Promise<void> {
  writeMarker(ACCOUNT_KNOWN, "1");
  setAccount(record);
  await checkTutor(record?.models ?? []);
}

/** Makes the first of the account's models the tutor unless the current one can teach. */
export async function checkTutor(models: string[]): Promise<void> {
  if (!settings()) await loadSettings();
  const current = settings();
  if (!current) return;
  const next = tutorAfterSignIn(current, models);
  if (!next) return;
  await settingsSave(next);
  await loadSettings();
}
