// The root of the page: the start-up loads, then the splash while the account is unknown,
// the account gate while nobody is signed in, and otherwise the application.
import { Match, onCleanup, onMount, Switch } from "solid-js";
import { account, pendingDeletion } from "../api/store";
import { Gate } from "../components/account/Gate";
import { DropOverlay } from "../components/pdf/ImportToast";
import { Splash } from "../Splash";
import { installDragRegions } from "../window";
import { Drawer } from "./Drawer";
import { shortcutOf } from "./keys";
import { goHome } from "./nav";
import { Rail } from "./Rail";
import { RestartedToast } from "./RestartedToast";
import { drawerShown, toggleDrawer } from "./room";
import { focusQuickSearch, ImportToastSlot } from "./slots";
import { Stage } from "./Stage";
import { startUp } from "./startup";
import { undoTrash } from "./trash";
import { UndoToast } from "./UndoToast";

function onKey(e: KeyboardEvent) {
  const shortcut = shortcutOf(e, { deletionPending: pendingDeletion() !== null }, document.activeElement);
  if (!shortcut) return;
  e.preventDefault();
  if (shortcut === "drawer") toggleDrawer();
  else if (shortcut === "home") goHome();
  else if (shortcut === "undo") void undoTrash().catch(() => {});
  // The engine's own editing history of the page, the one its menus would run.
  else if (shortcut === "undoTyping") document.execCommand("undo");
  else if (shortcut === "redoTyping") document.execCommand("redo");
  else focusQuickSearch();
}

function Application() {
  return (
    <div class="app" classList={{ "drawer-open": drawerShown() }}>
      <Rail />
      <Drawer />
      <Stage />
      <div class="toasts" aria-live="polite">
        <RestartedToast />
        <ImportToastSlot />
        <UndoToast />
      </div>
      <DropOverlay />
    </div>
  );
}

export function Root() {
  onMount(() => {
    onCleanup(startUp());
    window.addEventListener("keydown", onKey);
    onCleanup(() => window.removeEventListener("keydown", onKey));
  });
  onCleanup(installDragRegions());
  return (
    <Switch fallback={<Application />}>
      <Match when={account() === undefined}>
        <Splash />
      </Match>
      <Match when={account() === null}>
        <Gate />
        <div class="toasts" aria-live="polite">
          <RestartedToast />
        </div>
      </Match>
    </Switch>
  );
}
