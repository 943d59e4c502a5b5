// The learner's reading preferences on the document root: lesson text size, font, column
// width, line height and reduced motion. A reading font's style sheets load only once chosen.
import { createEffect } from "solid-js";
import { readFont, readMotion, readSize, readSpacing, readWidth, type ReadFont } from "../api/prefs";

export const READ_FONTS: Record<ReadFont, string> = {
  sans: "var(--font-ui)",
  serif: '"Literata Variable", Georgia, var(--font-ui)',
  legible: '"Atkinson Hyperlegible", Georgia, var(--font-ui)',
  dyslexic: '"OpenDyslexic", Georgia, var(--font-ui)',
};
export const READ_WIDTHS = { narrow: 620, normal: 720, wide: 880 } as const;
export const READ_SPACINGS = { compact: 1.5, normal: 1.7, airy: 1.95 } as const;

const fontSheets: Record<ReadFont, () => Promise<unknown>[]> = {
  sans: () => [],
  serif: () => [import("../styles/read-serif.css")],
  legible: () => [import("../styles/read-legible.css")],
  dyslexic: () => [import("../styles/read-dyslexic-400.css"), import("../styles/read-dyslexic-700.css")],
};

/** Loads a reading font's style sheets; a failure leaves the fallback fonts in place. */
export function loadReadingFont(font: ReadFont): Promise<void> {
  return Promise.all((fontSheets[font] ?? fontSheets.sans)()).then(
    () => {},
    () => {},
  );
}

/** Applies the preferences now and again whenever one changes; call inside a reactive root. */
export function applyReadingPrefs(root: HTMLElement = document.documentElement): void {
  createEffect(() => {
    const font = readFont();
    root.style.setProperty("--read-scale", String(readSize() / 100));
    root.style.setProperty("--read-font", READ_FONTS[font] ?? READ_FONTS.sans);
    root.style.setProperty("--read-w", `${READ_WIDTHS[readWidth()] ?? READ_WIDTHS.normal}px`);
    root.style.setProperty("--read-lh", String(READ_SPACINGS[readSpacing()] ?? READ_SPACINGS.normal));
    root.toggleAttribute("data-reduce-motion", readMotion() === "reduce");
    void loadReadingFont(font);
  });
}
