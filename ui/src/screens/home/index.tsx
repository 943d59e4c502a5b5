// The home screen: where a new goal starts.
import { homeCrumb } from "../../shell/TopBar";
import { EmptyState, Screen } from "../../shell/Screen";

export default function HomeScreen() {
  return (
    <Screen crumbs={[{ label: homeCrumb.label }]}>
      <EmptyState icon="target" title="Início">
        <p class="hint">O que você quer aprender hoje vai começar aqui.</p>
      </EmptyState>
    </Screen>
  );
}
