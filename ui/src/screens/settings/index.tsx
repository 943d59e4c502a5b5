// The settings screen. For now it holds the account tab.
import { AccountTab } from "../../components/account/AccountTab";
import { homeCrumb } from "../../shell/TopBar";
import { Screen } from "../../shell/Screen";

export default function SettingsScreen() {
  return (
    <Screen crumbs={[homeCrumb, { label: "Configurações" }]} class="settings-screen">
      <div class="settings-column">
        <h1 class="settings-title">Conta</h1>
        <AccountTab />
      </div>
    </Screen>
  );
}
