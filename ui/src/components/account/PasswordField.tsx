// A password field with the eye button that shows or hides its text.
import { createSignal, type JSX } from "solid-js";
import { Icon } from "../icons/Icon";

export function PasswordField(props: {
  id: string;
  label: string;
  value: string;
  onInput: (value: string) => void;
  autocomplete: "current-password" | "new-password";
  hint?: JSX.Element;
  ref?: (el: HTMLInputElement) => void;
  disabled?: boolean;
}) {
  const [shown, setShown] = createSignal(false);
  return (
    <div class="field">
      <label for={props.id}>{props.label}</label>
      <div class="password-box">
        <input
          id={props.id}
          ref={props.ref}
          class="input"
          type={shown() ? "text" : "password"}
          autocomplete={props.autocomplete}
          value={props.value}
          disabled={props.disabled}
          onInput={(e) => props.onInput(e.currentTarget.value)}
        />
        <button
          type="button"
          class="icon-btn eye-btn"
          aria-label={shown() ? "Esconder a senha" : "Mostrar a senha"}
          title={shown() ? "Esconder a senha" : "Mostrar a senha"}
          onClick={() => setShown(!shown())}
        >
          <Icon name={shown() ? "eyeOff" : "eye"} size={17} />
        </button>
      </div>
      {props.hint && <p class="hint">{props.hint}</p>}
    </div>
  );
}
