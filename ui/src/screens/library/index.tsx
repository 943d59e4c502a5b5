// The library: the imported PDFs.
import { docs } from "../../api/store";
import { homeCrumb } from "../../shell/TopBar";
import { EmptyState, Screen } from "../../shell/Screen";

export default function LibraryScreen(_props: { doc?: string; page?: number }) {
  const count = () => docs().length;
  return (
    <Screen crumbs={[homeCrumb, { label: "Biblioteca" }]}>
      <EmptyState icon="book" title="Biblioteca">
        <p class="hint">{count() === 1 ? "1 PDF importado." : `${count()} PDFs importados.`}</p>
      </EmptyState>
    </Screen>
  );
}
