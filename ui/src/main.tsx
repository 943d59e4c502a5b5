import { onCleanup } from "solid-js";
import { render } from "solid-js/web";
import "./bridge";
import { Splash } from "./Splash";
import "./style.css";
import { installDragRegions } from "./window";

function Root() {
  onCleanup(installDragRegions());
  return <Splash />;
}

render(() => <Root />, document.getElementById("root")!);
