// Lint rules for the interface: ESLint's and typescript-eslint's recommended sets, and Solid's
// rules for reactive code (props read inside effects, no destructured props, keyed lists).
import js from "@eslint/js";
import solid from "eslint-plugin-solid/configs/typescript";
import globals from "globals";
import tseslint from "typescript-eslint";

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
);
