// The review screen: the ideas due today.
import { reviewStats } from "../../api/store";
import { homeCrumb } from "../../shell/TopBar";
import { EmptyState, Screen } from "../../shell/Screen";

export default function ReviewScreen(_props: { node?: string }) {
  const due = () => reviewStats()?.due ?? 0;
  return (
    <Screen crumbs={[homeCrumb, { label: "Revisão" }]}>
      <EmptyState icon="repeat" title="Revisão">
        <p class="hint">{due() > 0 ? `${due()} para hoje.` : "Nada para revisar agora."}</p>
      </EmptyState>
    </Screen>
  );
}
