// The account tab of the settings: profile name, e-mail, password, connected computers,
// sign-out and deletion of the account.
import { createResource, createSignal, For, onMount, Show } from "solid-js";
import * as cmd from "../../api/commands";
import type { AccountRecord } from "../../api/commands";
import { account, refreshAccount, setAccount } from "../../api/store";
import { formatAgo } from "../../lib/format";
import { Card, Row } from "../card/Card";
import { deviceName, MIN_PASSWORD } from "./logic";
import { PasswordField } from "./PasswordField";
import "./account.css";

/** Runs account operations one at a time, with the error text of the last one. */
function createBusy() {
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  async function run(op: () => Promise<void>): Promise<boolean> {
    if (busy()) return false;
    setBusy(true);
    setError(null);
    try {
      await op();
      return true;
    } catch (err) {
      setError(String(err));
      return false;
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, run };
}

/** A form's submit: nothing but the operation, and only while `ready`. */
const submitting = (ready: () => boolean, op: () => unknown) => (e: SubmitEvent) => {
  e.preventDefault();
  if (ready()) void op();
};

/** The error text of the last failed operation, as it came. */
function ErrorLine(props: { text: string | null }) {
  return (
    <Show when={props.text}>
      <p class="error-text" role="alert">
        {props.text}
      </p>
    </Show>
  );
}

function ProfileCard(props: { account: AccountRecord }) {
  const [name, setName] = createSignal(props.account.name ?? "");
  const [saved, setSaved] = createSignal(false);
  const op = createBusy();
  const changed = () => name().trim() !== (props.account.name ?? "");
  const save = () =>
    op.run(async () => {
      const record = (await cmd.accountSetName(name().trim())) as AccountRecord;
      setAccount(record);
      setName(record?.name ?? "");
      setSaved(true);
    });
  return (
    <Card title="Perfil" lead="Como o Vardel chama você.">
      <Row
        label="Nome"
        for="account-name"
        hint={
          <>
            {saved() ? "Salvo. Aparece na tela inicial." : "Aparece na saudação da tela inicial."}
            <Show when={op.error()}>
              <span class="error-text block">{op.error()}</span>
            </Show>
          </>
        }
      >
        <form class="inline-form" onSubmit={submitting(changed, save)}>
          <input
            id="account-name"
            class="input"
            maxLength={60}
            autocomplete="given-name"
            placeholder="Como quer ser chamado"
            disabled={props.account.offline === true}
            value={name()}
            onInput={(e) => {
              setName(e.currentTarget.value);
              setSaved(false);
            }}
          />
          <Show when={changed()}>
            <button type="submit" class="btn small" disabled={op.busy()}>
              {op.busy() ? "Salvando…" : "Salvar"}
            </button>
          </Show>
        </form>
      </Row>
      <Row label="Email" hint="É com ele que você entra. Também recebe o código se esquecer a senha.">
        <span class="row-value">{props.account.email}</span>
      </Row>
    </Card>
  );
}

function PasswordRow() {
  const [open, setOpen] = createSignal(false);
  const [current, setCurrent] = createSignal("");
  const [next, setNext] = createSignal("");
  const [changed, setChanged] = createSignal(false);
  const op = createBusy();
  const ready = () => current() !== "" && next().length >= MIN_PASSWORD;
  const close = () => {
    setOpen(false);
    setCurrent("");
    setNext("");
  };
  const save = () =>
    op.run(async () => {
      await cmd.accountChangePassword(current(), next());
      close();
      setChanged(true);
    });
  return (
    <div class="row-block">
      <Row
        label="Senha"
        hint={
          changed()
            ? "Senha trocada. Os outros computadores saíram da conta."
            : "Trocar a senha tira a conta dos outros computadores."
        }
      >
        <Show when={!open()}>
          <button class="btn small" onClick={() => setOpen(true)}>
            Trocar senha
          </button>
        </Show>
      </Row>
      <Show when={open()}>
        <form class="sub-form" onSubmit={submitting(ready, save)}>
          <PasswordField
            id="account-current"
            label="Senha atual"
            autocomplete="current-password"
            value={current()}
            onInput={setCurrent}
          />
          <PasswordField
            id="account-new"
            label="Senha nova"
            autocomplete="new-password"
            hint={`Pelo menos ${MIN_PASSWORD} caracteres.`}
            value={next()}
            onInput={setNext}
          />
          <ErrorLine text={op.error()} />
          <div class="form-actions">
            <button type="button" class="btn ghost small" onClick={close}>
              Cancelar
            </button>
            <button type="submit" class="btn primary small" disabled={op.busy() || !ready()}>
              {op.busy() ? "Salvando…" : "Salvar senha"}
            </button>
          </div>
        </form>
      </Show>
    </div>
  );
}

function DevicesRow() {
  const [list, { refetch }] = createResource(async () => (await cmd.accountDevices()).devices ?? []);
  const op = createBusy();
  const revoke = (id: string) =>
    op.run(async () => {
      await cmd.accountRevokeDevice(id);
      await refetch();
    });
  return (
    <div class="row-block">
      <Row label="Computadores conectados" hint="Se não reconhecer algum, tire ele da conta e troque a senha." />
      <Show when={!list.error} fallback={<p class="error-text">Não consegui carregar a lista.</p>}>
        <ul class="devices">
          <For each={list.latest ?? []}>
            {(d) => (
              <li class="device">
                <div>
                  <div class="device-name">{deviceName(d.device)}</div>
                  <div class="hint">{d.current ? "Este computador" : `Usado ${formatAgo(d.used_at)}`}</div>
                </div>
                <Show when={!d.current}>
                  <button class="btn small ghost" disabled={op.busy()} onClick={() => void revoke(d.id)}>
                    Tirar da conta
                  </button>
                </Show>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <ErrorLine text={op.error()} />
    </div>
  );
}

function DeleteCard(props: { onCancel: () => void }) {
  const [password, setPassword] = createSignal("");
  const op = createBusy();
  const remove = () =>
    op.run(async () => {
      await cmd.accountDelete(password());
      setAccount(null);
    });
  return (
    <Card title="Apagar a conta" lead="" class="danger-card">
      <p class="card-text">
        A conta e o histórico dela no servidor somem para sempre. As sessões, as ideias e os PDFs neste computador
        continuam aqui.
      </p>
      <form class="sub-form" onSubmit={submitting(() => password() !== "", remove)}>
        <PasswordField
          id="account-delete-password"
          label="Sua senha, para confirmar"
          autocomplete="current-password"
          value={password()}
          onInput={setPassword}
        />
        <ErrorLine text={op.error()} />
        <div class="form-actions">
          <button type="button" class="btn ghost small" onClick={props.onCancel}>
            Cancelar
          </button>
          <button type="submit" class="btn danger small" disabled={op.busy() || password() === ""}>
            {op.busy() ? "Apagando…" : "Apagar a conta"}
          </button>
        </div>
      </form>
    </Card>
  );
}

export function AccountTab() {
  const [deleting, setDeleting] = createSignal(false);
  const signOut = createBusy();
  // The tab shows the account as the server has it now, once asked.
  const [refreshed, setRefreshed] = createSignal(false);
  onMount(() => void refreshAccount().finally(() => setRefreshed(true)));
  return (
    <Show when={refreshed() && account()} fallback={<p class="hint">Carregando a conta…</p>}>
      {(a) => (
        <div class="account-tab">
          <ProfileCard account={a()} />
          <Show when={!a().offline}>
            <Card title="Segurança" lead="A senha e os computadores conectados à conta.">
              <PasswordRow />
              <DevicesRow />
            </Card>
          </Show>
          <div class="account-foot">
            <Show when={!deleting() && !a().offline}>
              <button class="link danger-link" onClick={() => setDeleting(true)}>
                Apagar a conta
              </button>
            </Show>
            <button
              class="btn"
              disabled={signOut.busy()}
              onClick={() =>
                void signOut.run(async () => {
                  await cmd.accountLogout();
                  setAccount(null);
                })
              }
            >
              Sair da conta
            </button>
          </div>
          <ErrorLine text={signOut.error()} />
          <Show when={deleting() && !a().offline}>
            <DeleteCard onCancel={() => setDeleting(false)} />
          </Show>
        </div>
      )}
    </Show>
  );
}
