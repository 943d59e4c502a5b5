import { defineConfig } from "vite";
import solid from "vite-plugin-solid";
import katexWoff2Only from "./vite/katex-woff2";

export default defineConfig({
  plugins: [solid(), katexWoff2Only()],
  base: "/",
  build: {
    target: "es2022",
    // Served from the executable's own table: no inlined data URLs for scripts.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
    // The style check reads the sheets as written (?raw); other imports of a sheet stay empty.
    css: { include: [/\.css\?raw$/] },
  },
});
