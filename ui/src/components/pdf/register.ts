// Hooks the PDF import into the frame before the root mounts: the window-wide drop handlers
// start and stop with the root.
import { rootTasks } from "../../shell/startup";
import { installDropImport } from "./importer";

rootTasks.drop = installDropImport;
