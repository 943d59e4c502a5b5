// The account screens' rules without the DOM: the sign-in form's modes and what enables
// each, the code field's digits, device names, and the choice of the tutor after a sign-in.
import type { Settings } from "../../api/commands";

export const MIN_PASSWORD = 8;
export const TERMS_VERSION = "2026-10-29";
export const RESEND_SECONDS = 60;
export const CODE_LENGTH = 6;

export type GateMode = "login" | "signup" | "confirm" | "forgot" | "reset";

export interface GateFields {
  email: string;
  password: string;
  code: string;
  terms: boolean;
}

/** Keeps the digits of a typed or pasted code, at most six. */
export const codeDigits = (text: string): string => text.replace(/[^0-9]/g, "").slice(0, CODE_LENGTH);

/** Where the caret goes in the code field once `text` is cut to its digits: after the kept digits that were before it. */
export const codeCaret = (text: string, caret: number): number =>
  Math.min(codeDigits(text.slice(0, caret)).length, codeDigits(text).length);

const fullCode = (code: string) => code.length === CODE_LENGTH && /^[0-9]+$/.test(code);

/** Whether the main button of a mode may be pressed (busy aside). */
export function canSubmit(mode: GateMode, f: GateFields): boolean {
  const email = f.email.trim() !== "";
  switch (mode) {
    case "login":
      return email && f.password !== "";
    case "signup":
      return email && f.password.length >= MIN_PASSWORD && f.terms;
    case "confirm":
      return fullCode(f.code);
    case "forgot":
      return email;
    case "reset":
      return fullCode(f.code) && f.password.length >= MIN_PASSWORD;
  }
}

/** Texts of the main button: [idle, busy]. */
export const SUBMIT_TEXT: Record<GateMode, [string, string]> = {
  login: ["Entrar", "Entrando…"],
  signup: ["Criar conta", "Enviando…"],
  confirm: ["Confirmar", "Confirmando…"],
  forgot: ["Enviar código", "Enviando…"],
  reset: ["Salvar e entrar", "Salvando…"],
};

/**
 * The native side's answer when the server signed in but the system keyring refused to keep
 * the token (it gave the token back): the account is ready, and the gate goes to sign-in.
 */
export const SIGN_IN_NOT_KEPT =
  "O chaveiro do sistema precisa estar desbloqueado ou ser criado para o Vardel guardar a sua entrada. " +
  "A sua conta está pronta: desbloqueie ou crie o chaveiro e entre com o seu email e a sua senha.";

/** A wrong or expired code: the code field is emptied and focused for another try. */
export const isCodeError = (text: string): boolean => text.includes("código") || text.includes("Código");

const PLATFORM_WORDS: Record<string, string> = { linux: "Linux", windows: "Windows", macos: "macOS" };

/** "macos Estudos-MBP" reads "macOS · Estudos-MBP"; nothing at all, "Computador sem nome". */
export function deviceName(device: string): string {
  const [first = "", ...rest] = device.split(" ");
  const parts = [PLATFORM_WORDS[first] ?? first, rest.join(" ")].filter((p) => p.trim() !== "");
  return parts.length ? parts.join(" · ") : "Computador sem nome";
}

/**
 * The settings to save so that the tutor is one the account may use, or null when the current
 * tutor stays: an empty model list changes nothing, nor does a ready provider of the learner's
 * own, nor a server model the account has.
 */
export function tutorAfterSignIn(settings: Settings, models: string[]): Settings | null {
  if (models.length === 0) return null;
  const { provider_id, model } = settings.teacher;
  if (provider_id === "vardel") {
    if (models.includes(model)) return null;
  } else {
    const provider = settings.providers.find((p) => p.id === provider_id);
    const ready =
      model !== "" && provider !== undefined && (provider.kind !== "anthropic" || provider.has_key === true);
    if (ready) return null;
  }
  return { ...settings, teacher: { provider_id: "vardel", model: models[0] } };
}

/** The maker's terms of use and privacy policy, opened in the system browser. */
export const TERMS_URL = "https://vardel.app/termos";
export const PRIVACY_URL = "https://vardel.app/privacidade";
