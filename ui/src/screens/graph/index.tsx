// The knowledge graph: the ideas learned and the premises they rest on.
import { graph } from "../../api/store";
import { homeCrumb } from "../../shell/TopBar";
import { EmptyState, Screen } from "../../shell/Screen";

export default function GraphScreen(_props: { focus?: string }) {
  const count = () => graph().nodes.length;
  return (
    <Screen crumbs={[homeCrumb, { label: "Grafo de conhecimento" }]}>
      <EmptyState icon="graph" title="Grafo de conhecimento">
        <p class="hint">{count() === 1 ? "1 ideia aprendida." : `${count()} ideias aprendidas.`}</p>
      </EmptyState>
    </Screen>
  );
}
