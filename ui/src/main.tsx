import { render } from "solid-js/web";
import "./bridge";
import "./background";
import "./components/pdf/register";
import { Root } from "./shell/Root";
import "./styles/theme.css";
import "./shell/shell.css";

render(() => <Root />, document.getElementById("root")!);
