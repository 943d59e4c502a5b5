// The frame's places that pieces of their own fill: the update badge (shown while an update is
// ready), the quick search of the top bar and the import toast.
export { ImportToast as ImportToastSlot } from "../components/pdf/ImportToast";
export { UpdateBadge as UpdateBadgeSlot } from "../components/update/UpdateBadge";
export { focusQuickSearch, QuickSearch as QuickSearchSlot } from "./search/QuickSearch";
