// Places in the frame that screens of their own fill in: the update badge (shown while an
// update is ready), the quick search of the top bar and the import toast. Until they land,
// the badge and the toast show nothing.
export function UpdateBadgeSlot() {
  return null;
}

export { QuickSearch as QuickSearchSlot } from "./search/QuickSearch";

export function ImportToastSlot() {
  return null;
}
