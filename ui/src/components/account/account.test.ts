import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountRecord, Settings } from "../../api/commands";
import { createGateForm, type GateDeps } from "./gateForm";
import {
  canSubmit,
  codeCaret,
  codeDigits,
  deviceName,
  SIGN_IN_NOT_KEPT,
  tutorAfterSignIn,
  type GateMode,
} from "./logic";

describe("the code field's caret", () => {
  it.each([
    ["12a3", 3, 2],
    ["12a3", 4, 3],
    ["a123", 1, 0],
    ["1234567", 7, 6],
    ["12 34 56 78", 11, 6],
  ])("%j with the caret at %i puts it at %i", (text, caret, at) => expect(codeCaret(text, caret)).toBe(at));
});

describe("account rules", () => {
  it.each([
    ["12a-34 56 7", "123456"],
    ["٣٤٥", ""], // only ASCII digits count
    ["", ""],
    ["000000", "000000"],
  ])("code field keeps %j as %j", (typed, kept) => expect(codeDigits(typed)).toBe(kept));

  it.each([
    ["macos Estudos-MBP", "macOS · Estudos-MBP"],
    ["linux estudo de casa", "Linux · estudo de casa"],
    ["windows", "Windows"],
    ["freebsd box", "freebsd · box"],
    ["", "Computador sem nome"],
    ["  ", "Computador sem nome"],
  ])("device %j is shown as %j", (device, shown) => expect(deviceName(device)).toBe(shown));

  const base = { email: "ana@example.com", password: "", code: "", terms: false };
  it.each<[GateMode, Partial<typeof base>, boolean]>([
    ["login", { password: "x" }, true],
    ["login", { email: "  ", password: "x" }, false],
    ["signup", { password: "1234567", terms: true }, false],
    ["signup", { password: "12345678", terms: true }, true],
    ["signup", { password: "12345678", terms: false }, false],
    ["confirm", { code: "12345" }, false],
    ["confirm", { code: "123456" }, true],
    ["forgot", {}, true],
    ["reset", { code: "123456", password: "1234567" }, false],
    ["reset", { code: "123456", password: "12345678" }, true],
  ])("%s with %j may be sent: %s", (mode, over, ok) => expect(canSubmit(mode, { ...base, ...over })).toBe(ok));

  const settings = (teacher: Settings["teacher"], providers: Settings["providers"] = []): Settings => ({
    providers,
    teacher,
    vision: { provider_id: "", model: "" },
    prices: {},
    tutor: {},
  });
  const anthropic = (has_key: boolean) => ({
    id: "mine",
    kind: "anthropic",
    name: "A",
    base_url: "",
    api_key: "",
    has_key,
  });
  it.each([
    ["no models keep anything", settings({ provider_id: "vardel", model: "x" }), [], null],
    ["a server model the account has stays", settings({ provider_id: "vardel", model: "b" }), ["a", "b"], null],
    ["a server model it lacks becomes the first", settings({ provider_id: "vardel", model: "z" }), ["a", "b"], "a"],
    ["a ready own provider stays", settings({ provider_id: "mine", model: "m" }, [anthropic(true)]), ["a"], null],
    [
      "an anthropic provider without a key is replaced",
      settings({ provider_id: "mine", model: "m" }, [anthropic(false)]),
      ["a"],
      "a",
    ],
    [
      "a provider without a model is replaced",
      settings({ provider_id: "mine", model: "" }, [anthropic(true)]),
      ["a"],
      "a",
    ],
    ["an unlisted provider is replaced", settings({ provider_id: "gone", model: "m" }), ["a"], "a"],
  ])("tutor check: %s", (_, s, models, model) => {
    const next = tutorAfterSignIn(s, models as string[]);
    expect(next === null ? null : next.teacher).toEqual(model === null ? null : { provider_id: "vardel", model });
  });
});

describe("the sign-in form", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function form(over: Partial<GateDeps> = {}, opening: GateMode = "signup") {
    const log: string[] = [];
    const deps: GateDeps = {
      signup: vi.fn(async () => ({ ok: true, dev_code: "654321" })),
      forgot: vi.fn(async () => ({ ok: true })),
      verify: vi.fn(async () => ({ email: "ana@example.com" })),
      login: vi.fn(async () => ({ email: "ana@example.com" })),
      signedIn: vi.fn(),
      focus: (f) => log.push(`focus ${f}`),
      ...over,
    };
    return { f: createGateForm(deps, opening), deps, log };
  }

  it("signs up, fills in the development code, counts the resend wait down and confirms", async () => {
    let release!: () => void;
    const { f, deps, log } = form({
      verify: vi.fn(() => new Promise<AccountRecord>((r) => (release = () => r({ email: "ana@example.com" })))),
    });
    f.setEmail(" ana@example.com ");
    f.setPassword("segredo123");
    f.setTerms(true);
    f.submit();
    f.submit(); // busy: ignored
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.signup).toHaveBeenCalledExactlyOnceWith("ana@example.com", "segredo123", "2026-10-29");
    expect([f.mode(), f.code(), f.countdown(), f.password()]).toEqual(["confirm", "654321", 60, "segredo123"]);
    expect(log).toEqual(["focus code"]);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(f.countdown()).toBe(1);
    f.resend(); // still counting: nothing sent
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.countdown()).toBe(0);
    expect(deps.signup).toHaveBeenCalledOnce();
    // The sixth pasted digit sends the code; a second submit while it runs does nothing.
    f.setCode("12a-34 56 7");
    f.submit();
    expect(f.busy()).toBe(true);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.verify).toHaveBeenCalledExactlyOnceWith("ana@example.com", "123456", null);
    expect(deps.signedIn).toHaveBeenCalledExactlyOnceWith({ email: "ana@example.com" });
    expect(f.busy()).toBe(false);
  });

  it("a sign-in the keyring could not keep opens sign-in with the e-mail filled and says why", async () => {
    const { f } = form({ verify: vi.fn(async () => Promise.reject(SIGN_IN_NOT_KEPT)) }, "signup");
    f.setEmail("ana@example.com");
    f.setPassword("segredo123");
    f.setTerms(true);
    f.submit();
    await vi.advanceTimersByTimeAsync(0);
    f.setCode("654321");
    await vi.advanceTimersByTimeAsync(0);
    expect([f.mode(), f.email(), f.password(), f.code(), f.countdown(), f.error()]).toEqual([
      "login",
      "ana@example.com",
      "",
      "",
      0,
      SIGN_IN_NOT_KEPT,
    ]);
  });

  it("a wrong code empties and focuses the code field and shows the error as it came", async () => {
    const { f, log } = form({ verify: vi.fn(async () => Promise.reject("Código errado ou vencido.")) }, "signup");
    f.setEmail("ana@example.com");
    f.setPassword("segredo123");
    f.setTerms(true);
    f.submit();
    await vi.advanceTimersByTimeAsync(0);
    f.setCode("111111");
    await vi.advanceTimersByTimeAsync(0);
    expect([f.code(), f.error(), f.busy()]).toEqual(["", "Código errado ou vencido.", false]);
    expect(log).toEqual(["focus code", "focus code"]);
  });

  it("keeps the fields of a refused sign-in for another try", async () => {
    const { f } = form({ login: vi.fn(async () => Promise.reject("Email ou senha errados.")) }, "login");
    f.setEmail("ana@example.com");
    f.setPassword("errada");
    f.submit();
    await vi.advanceTimersByTimeAsync(0);
    expect([f.error(), f.email(), f.password()]).toEqual(["Email ou senha errados.", "ana@example.com", "errada"]);
  });

  it("a forgotten password goes to reset; a filled code moves the focus to the new password", async () => {
    const { f, deps, log } = form({ forgot: vi.fn(async () => ({ dev_code: "222333" })) }, "login");
    f.setMode("forgot");
    f.setEmail("ana@example.com");
    f.submit();
    await vi.advanceTimersByTimeAsync(0);
    expect([f.mode(), f.code()]).toEqual(["reset", "222333"]);
    expect(log).toEqual(["focus password"]);
    f.setPassword("novasenha1");
    f.submit();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.verify).toHaveBeenCalledWith("ana@example.com", "222333", "novasenha1");
  });

  it("changing the mode clears the error and the code, and the password unless confirming", () => {
    const { f } = form({}, "login");
    f.setPassword("x");
    f.setMode("signup");
    expect(f.password()).toBe("");
    f.setPassword("segredo123");
    f.setMode("confirm");
    expect(f.password()).toBe("segredo123");
  });

  it("stops the countdown when the form goes away", async () => {
    const { f } = form();
    f.setEmail("a@b.c");
    f.setPassword("segredo123");
    f.setTerms(true);
    f.submit();
    await vi.advanceTimersByTimeAsync(0);
    f.dispose();
    await vi.advanceTimersByTimeAsync(5000);
    expect(f.countdown()).toBe(60);
  });
});
