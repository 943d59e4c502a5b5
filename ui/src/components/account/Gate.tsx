// The gate shown instead of the application while nobody is signed in: sign-in, sign-up with
// the e-mail code, and the forgotten password.
import { For, Match, onCleanup, Show, Switch } from "solid-js";
import * as cmd from "../../api/commands";
import { ACCOUNT_KNOWN, readMarker } from "../../api/prefs";
import { WindowButtons } from "../../shell/TopBar";
import { Mascot } from "../mascot/Mascot";
import { createGateForm } from "./gateForm";
import { codeCaret, MIN_PASSWORD, PRIVACY_URL, SUBMIT_TEXT, TERMS_URL, type GateMode } from "./logic";
import { PasswordField } from "./PasswordField";
import { signedIn } from "./signIn";
import "./account.css";
import { focusLater } from "../../lib/focus";

const open = (url: string) => () => void cmd.openUrl(url).catch(() => {});

export function Gate() {
  let codeInput: HTMLInputElement | undefined;
  let newPassword: HTMLInputElement | undefined;
  const f = createGateForm(
    {
      signup: cmd.accountSignup,
      forgot: cmd.accountForgot,
      verify: cmd.accountVerify,
      login: cmd.accountLogin,
      signedIn,
      // After the form has re-rendered for the new mode.
      focus: (field) => focusLater(() => (field === "code" ? codeInput : newPassword)),
    },
    readMarker(ACCOUNT_KNOWN) === "1" ? "login" : "signup",
  );
  onCleanup(f.dispose);

  const m = () => f.mode();
  const has = (...modes: GateMode[]) => modes.includes(m());
  // A new e-mail field takes the focus, unless the learner has already put it elsewhere.
  const focusEmail = (el: HTMLInputElement) => focusLater(() => el);

  const resendLink = () => (
    <button type="button" class="link" disabled={f.busy() || f.countdown() > 0} onClick={f.resend}>
      {f.countdown() > 0 ? `Reenviar código em ${f.countdown()} s` : "Reenviar código"}
    </button>
  );
  const spamNote = <p class="hint">Não chegou? Olhe também a caixa de spam.</p>;

  return (
    <div class="gate">
      <header class="gate-bar" data-drag-region>
        <WindowButtons />
      </header>
      <div class="gate-body">
        <div class="gate-card">
          <div class="gate-intro">
            <Mascot size={96} mood="happy" />
            <h1>Entre para começar</h1>
            <p class="gate-lead">Sua conta Vardel liga você ao tutor. Seus estudos ficam neste computador.</p>
          </div>
          <div class="gate-main">
            <Show when={has("login", "signup")}>
              <div class="segmented gate-switch" role="radiogroup" aria-label="Entrar ou criar conta">
                <For each={["login", "signup"] as const}>
                  {(mode) => (
                    <button type="button" role="radio" aria-checked={m() === mode} onClick={() => f.setMode(mode)}>
                      {mode === "login" ? "Entrar" : "Criar conta"}
                    </button>
                  )}
                </For>
              </div>
            </Show>

            <form
              class="gate-form"
              novalidate
              aria-busy={f.busy()}
              onSubmit={(e) => {
                e.preventDefault();
                f.submit();
              }}
            >
              <Show when={m() === "forgot"}>
                <p class="gate-text">Mandamos um código para o seu email. Com ele, você cria uma senha nova.</p>
              </Show>

              <Show when={has("login", "signup", "forgot")}>
                <div class="field">
                  <label for="gate-email">Email</label>
                  {/* A text field: an e-mail field's value drops the blanks at its ends, and
                    writing that value back would move the caret while the learner types. */}
                  <input
                    id="gate-email"
                    ref={focusEmail}
                    class="input"
                    type="text"
                    inputmode="email"
                    autocomplete="email"
                    autocapitalize="off"
                    spellcheck={false}
                    placeholder="voce@exemplo.com"
                    value={f.email()}
                    onInput={(e) => f.setEmail(e.currentTarget.value)}
                  />
                </div>
              </Show>

              <Show when={has("confirm", "reset")}>
                <div class="field">
                  <label for="gate-code">Código enviado para {f.email().trim()}</label>
                  <input
                    id="gate-code"
                    ref={codeInput}
                    class="input code-input"
                    inputmode="numeric"
                    autocomplete="one-time-code"
                    placeholder="000000"
                    value={f.code()}
                    onInput={(e) => {
                      const el = e.currentTarget;
                      const caret = codeCaret(el.value, el.selectionStart ?? el.value.length);
                      f.setCode(el.value);
                      // Dropped characters must not stay on screen; the caret stays after the
                      // digits that were before it.
                      if (el.value !== f.code()) {
                        el.value = f.code();
                        el.setSelectionRange(caret, caret);
                      }
                    }}
                  />
                </div>
              </Show>

              <Switch>
                <Match when={m() === "login"}>
                  <PasswordField
                    id="gate-password"
                    label="Senha"
                    autocomplete="current-password"
                    value={f.password()}
                    onInput={f.setPassword}
                  />
                </Match>
                <Match when={m() === "signup"}>
                  <PasswordField
                    id="gate-password"
                    label="Crie uma senha"
                    autocomplete="new-password"
                    hint={`Pelo menos ${MIN_PASSWORD} caracteres.`}
                    value={f.password()}
                    onInput={f.setPassword}
                  />
                  <label class="terms">
                    <input type="checkbox" checked={f.terms()} onChange={(e) => f.setTerms(e.currentTarget.checked)} />
                    <span>
                      Li e aceito os{" "}
                      <button type="button" class="link" onClick={open(TERMS_URL)}>
                        Termos de Uso
                      </button>{" "}
                      e a{" "}
                      <button type="button" class="link" onClick={open(PRIVACY_URL)}>
                        Política de Privacidade
                      </button>
                      . Tenho 18 anos ou mais, ou a autorização do meu responsável.
                    </span>
                  </label>
                </Match>
                <Match when={m() === "reset"}>
                  <PasswordField
                    id="gate-new-password"
                    ref={(el) => (newPassword = el)}
                    label="Senha nova"
                    autocomplete="new-password"
                    hint={`Pelo menos ${MIN_PASSWORD} caracteres. Os outros computadores saem da conta.`}
                    value={f.password()}
                    onInput={f.setPassword}
                  />
                </Match>
              </Switch>

              <button type="submit" class="btn primary gate-submit" disabled={f.busy() || !f.ready()}>
                {SUBMIT_TEXT[m()][f.busy() ? 1 : 0]}
              </button>

              <Show when={f.error()}>
                <p class="error-text" role="alert">
                  {f.error()}
                </p>
              </Show>

              <div class="gate-links">
                <Switch>
                  <Match when={m() === "login"}>
                    <button type="button" class="link" onClick={() => f.setMode("forgot")}>
                      Esqueci a senha
                    </button>
                  </Match>
                  <Match when={m() === "signup"}>
                    <p class="hint">
                      Vamos mandar um código para o seu email, só desta vez, para confirmar que ele é seu.
                    </p>
                  </Match>
                  <Match when={m() === "confirm"}>
                    {resendLink()}
                    <button type="button" class="link" onClick={() => f.setMode("signup")}>
                      Trocar email
                    </button>
                    {spamNote}
                  </Match>
                  <Match when={m() === "forgot"}>
                    <button type="button" class="link" onClick={() => f.setMode("login")}>
                      Voltar para entrar
                    </button>
                  </Match>
                  <Match when={m() === "reset"}>
                    {resendLink()}
                    <button type="button" class="link" onClick={() => f.setMode("login")}>
                      Voltar para entrar
                    </button>
                    {spamNote}
                  </Match>
                </Switch>
              </div>
            </form>
          </div>
        </div>
      </div>
    </div>
  );
}
