// The math typesetter's style sheet offers each font as woff2, woff and ttf. The web view reads
// woff2, so only those are bundled: the other two sources are dropped before the style sheet's
// URLs are resolved (which would emit them as assets).
import type { Plugin } from "vite";

const OTHER_SOURCES = /,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\(["'](?:woff|truetype)["']\)/g;

export function dropKatexFallbackFonts(css: string): string {
  return css.replace(OTHER_SOURCES, "");
}

export default function katexWoff2Only(): Plugin {
  return {
    name: "vardel-katex-woff2",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]katex[\\/]dist[\\/]katex(?:\.min)?\.css(?:\?|$)/.test(id)) return undefined;
      return { code: dropKatexFallbackFonts(code), map: null };
    },
  };
}
