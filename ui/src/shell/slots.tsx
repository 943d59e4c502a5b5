// Places in the frame that screens of their own fill in: the update badge (shown while an
// update is ready), the quick search of the top bar and the import toast. Until the search
// lands, its field only takes the focus (Ctrl+K).
export { ImportToast as ImportToastSlot } from "../components/pdf/ImportToast";
export { UpdateBadge as UpdateBadgeSlot } from "../components/update/UpdateBadge";

export function QuickSearchSlot() {
  return (
    <label class="quick-search">
      <input id="quick-search" class="quick-search-input" placeholder="Buscar ou fazer algo" autocomplete="off" />
      <kbd>Ctrl K</kbd>
    </label>
  );
}
