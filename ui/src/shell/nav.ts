// Navigation actions the whole interface shares, over the store's route history.
import { setSettingsTab, type SettingsTab } from "../api/prefs";
import { navigate } from "../api/store";
import { focusLater } from "../lib/focus";

/** Home, with the focus in the goal field once it is there. */
export function goHome(): void {
  navigate({ name: "home" });
  focusLater(() => document.getElementById("goal-input"));
}

/** The settings screen, on `tab` when one is given. */
export function openSettings(tab?: SettingsTab): void {
  if (tab) setSettingsTab(tab);
  navigate({ name: "settings" });
}
