// The sign-in form's state and operations: modes, the e-mail code with its resend countdown,
// and the busy guard that keeps a form from being sent twice. The view only renders this.
import { createSignal } from "solid-js";
import type { AccountRecord, CodeReply } from "../../api/commands";
import {
  canSubmit,
  codeDigits,
  CODE_LENGTH,
  isCodeError,
  RESEND_SECONDS,
  SIGN_IN_NOT_KEPT,
  TERMS_VERSION,
  type GateMode,
} from "./logic";

export interface GateDeps {
  signup(email: string, password: string, terms: string): Promise<CodeReply>;
  forgot(email: string): Promise<CodeReply>;
  verify(email: string, code: string, password: string | null): Promise<AccountRecord | null>;
  login(email: string, password: string): Promise<AccountRecord | null>;
  /** Called with the answered record once a sign-in succeeded. */
  signedIn(record: AccountRecord | null): Promise<void> | void;
  /** Where the focus goes after a step: the code field or the new password field. */
  focus(field: "code" | "password"): void;
}

export function createGateForm(deps: GateDeps, opening: GateMode) {
  const [mode, setModeRaw] = createSignal<GateMode>(opening);
  const [email, setEmail] = createSignal("");
  const [password, setPassword] = createSignal("");
  const [code, setCodeRaw] = createSignal("");
  const [terms, setTerms] = createSignal(false);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [countdown, setCountdown] = createSignal(0);
  let ticker: ReturnType<typeof setInterval> | undefined;

  const fields = () => ({ email: email(), password: password(), code: code(), terms: terms() });
  const ready = () => canSubmit(mode(), fields());

  function setMode(next: GateMode) {
    setError(null);
    setCodeRaw("");
    if (next !== "confirm") setPassword("");
    setModeRaw(next);
  }

  function startCountdown() {
    clearInterval(ticker);
    setCountdown(RESEND_SECONDS);
    ticker = setInterval(() => {
      const left = countdown() - 1;
      setCountdown(Math.max(left, 0));
      if (left <= 0) clearInterval(ticker);
    }, 1000);
  }

  /** Runs one operation under the busy guard; a second one while busy does nothing. */
  async function guarded(op: () => Promise<void>) {
    if (busy()) return;
    setBusy(true);
    setError(null);
    try {
      await op();
    } catch (err) {
      setError(String(err));
    } finally {
      setBusy(false);
    }
  }

  const sendCode = () =>
    guarded(async () => {
      const m = mode();
      const viaSignup = m === "signup" || m === "confirm";
      const reply = viaSignup
        ? await deps.signup(email().trim(), password(), TERMS_VERSION)
        : await deps.forgot(email().trim());
      setModeRaw(viaSignup ? "confirm" : "reset");
      startCountdown();
      const filled = typeof reply?.dev_code === "string" ? codeDigits(reply.dev_code) : "";
      setCodeRaw(filled);
      deps.focus(!viaSignup && filled ? "password" : "code");
    });

  const login = () =>
    guarded(async () => {
      await deps.signedIn(await deps.login(email().trim(), password()));
    });

  const verify = () =>
    guarded(async () => {
      try {
        const record = await deps.verify(email().trim(), code(), mode() === "reset" ? password() : null);
        await deps.signedIn(record);
      } catch (err) {
        // The code is spent and the account ready, but nothing was kept: sign-in is what is left.
        if (String(err) === SIGN_IN_NOT_KEPT) {
          clearInterval(ticker);
          setCountdown(0);
          setMode("login");
        } else if (isCodeError(String(err))) {
          setCodeRaw("");
          deps.focus("code");
        }
        throw err;
      }
    });

  /** The main button (and Enter): the mode's own operation, when its fields allow it. */
  function submit() {
    if (busy() || !ready()) return;
    const m = mode();
    if (m === "login") void login();
    else if (m === "signup" || m === "forgot") void sendCode();
    else void verify();
  }

  /** Typing or pasting into the code field; in confirm mode the sixth digit sends it. */
  function setCode(text: string) {
    const digits = codeDigits(text);
    setCodeRaw(digits);
    if (mode() === "confirm" && digits.length === CODE_LENGTH) submit();
  }

  function resend() {
    if (busy() || countdown() > 0) return;
    void sendCode();
  }

  /** Stops the countdown when the form goes away. */
  const dispose = () => clearInterval(ticker);

  return {
    mode,
    setMode,
    email,
    setEmail,
    password,
    setPassword,
    code,
    setCode,
    terms,
    setTerms,
    busy,
    error,
    countdown,
    ready,
    submit,
    resend,
    dispose,
  };
}

export type GateForm = ReturnType<typeof createGateForm>;
