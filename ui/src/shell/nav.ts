// Navigation actions the whole interface shares, over the store's route history.
import { setSettingsTab, type SettingsTab } from "../api/prefs";
import { navigate } from "../api/store";

/** Home, with the focus in the goal field once it is there. */
export function goHome(): void {
  navigate({ name: "home" });
  requestAnimationFrame(() => document.getElementById("goal-input")?.focus());
}

/** The settings screen, on `tab` when one is given. */
export function openSettings(tab?: SettingsTab): void {
  if (tab) setSettingsTab(tab);
  navigate({ name: "settings" });
}
