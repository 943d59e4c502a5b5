// The background duties that start with the root: the daily review reminder and the update checks.
import { rootTasks } from "../shell/startup";
import { startReminders } from "./reminders";
import { startUpdates } from "./updates";

rootTasks.reminders = () => startReminders();
rootTasks.updates = startUpdates;
