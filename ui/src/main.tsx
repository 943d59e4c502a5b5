import "./firstFrame";
import { render } from "solid-js/web";
import "./bridge";
import "./background";
import "./components/pdf/register";
import { startVoicePreparation } from "./components/dictation/voice";
import { installTooltips } from "./components/tooltip/tooltip";
import { Root } from "./shell/Root";
import { rootTasks } from "./shell/startup";
import "./styles/theme.css";
import "./shell/shell.css";

rootTasks.voice = startVoicePreparation;

render(() => <Root />, document.getElementById("root")!);
installTooltips();
