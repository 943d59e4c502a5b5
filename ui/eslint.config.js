// Lint rules for the interface: ESLint's and typescript-eslint's recommended sets, and Solid's
// rules for reactive code (props read inside effects, no destructured props, keyed lists).
import js from "@eslint/js";
import solid from "eslint-plugin-solid/configs/typescript";
import globals from "globals";
import tseslint from "typescript-eslint";

// The window's own functions refuse to run on any object but the window ("Can only call
// Window.queueMicrotask on instances of Window"): handed over as a value (a scheduler, a
// clock) and called as another object's method, they throw. They are wrapped instead:
// `schedule: (run) => queueMicrotask(run)`.
const WINDOW_FUNCTIONS =
  "setTimeout|clearTimeout|setInterval|clearInterval|requestAnimationFrame|cancelAnimationFrame|" +
  "queueMicrotask|requestIdleCallback|cancelIdleCallback|matchMedia|getComputedStyle|getSelection|" +
  "fetch|structuredClone|atob|btoa|reportError|createImageBitmap";
const WINDOW_MEMBERS = `${WINDOW_FUNCTIONS}|open|close|print|focus|blur|alert|confirm|prompt|postMessage|scrollTo|scrollBy`;
const notCalled = [
  "CallExpression > .callee",
  "NewExpression > .callee",
  "MemberExpression > .property",
  "Property > .key",
  "TSPropertySignature > .key",
  "TSMethodSignature > .key",
  "MethodDefinition > .key",
  "PropertyDefinition > .key",
  "UnaryExpression[operator='typeof'] > .argument",
  "TSTypeQuery > .exprName",
].join(", ");
const handedOver = "a window function handed over as a value throws when called on another object: wrap it";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    ...solid,
    languageOptions: { globals: globals.browser },
  },
  {
    files: ["scripts/**/*.mjs", "vite/**/*.ts", "vite.config.ts"],
    languageOptions: { globals: globals.node },
  },
  {
    rules: {
      // Unused parameters named with a leading underscore are deliberate (callbacks' shapes).
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-syntax": [
        "error",
        { selector: `Identifier[name=/^(${WINDOW_FUNCTIONS})$/]:not(${notCalled})`, message: handedOver },
        {
          selector:
            `MemberExpression[object.name=/^(window|globalThis|self)$/][property.name=/^(${WINDOW_MEMBERS})$/]` +
            `:not(CallExpression > .callee)`,
          message: handedOver,
        },
        {
          selector: `MemberExpression[object.name="performance"][property.name="now"]:not(CallExpression > .callee)`,
          message: handedOver,
        },
      ],
    },
  },
);
