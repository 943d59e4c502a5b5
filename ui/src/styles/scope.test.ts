// Style sheets stay inside what they style. A screen's sheet is loaded when the screen is
// first shown and stays loaded for the rest of the run, so a rule of one screen that matches
// an element of another changes that other screen from then on. Every rule of a screen's or
// component's sheet therefore names a class of its own (the rule's subject, or an ancestor
// of it), and no element outside the sheet's folder carries such a class. Only the theme and
// the pill and menu primitives are shared by everyone; the print sheet applies only on paper.
import { describe, expect, it } from "vitest";

const sheets = import.meta.glob("../**/*.css", { query: "?raw", import: "default", eager: true }) as Record<
  string,
  string
>;
const sources = import.meta.glob(["../**/*.tsx", "../**/*.ts", "!../**/*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

interface Scope {
  /** Folders (from src) whose elements may carry the sheet's own classes. */
  owners: string[];
  /** Own classes: a name, or a name and anything after a hyphen ("ink" owns "ink-tool"). */
  own: string[];
  /** Own classes that other parts carry on purpose, to take on this component's look. */
  lent?: string[];
}

const SHARED = new Set(["styles/theme.css", "components/popover/popover.css"]);
const PRINT = "components/export/print.css";

const SCOPES: Record<string, Scope> = {
  "shell/shell.css": {
    owners: ["shell/", "Splash.tsx"],
    own: [
      ...["app", "splash", "rail", "drawer", "stage", "screen", "topbar", "crumbs", "crumb", "link-crumb", "win"],
      ...["quick-search", "empty-state", "empty-icon", "toasts", "toast"],
    ],
    // The toast layer's look, worn by the import toast too.
    lent: ["toast", "toast-text", "toast-sub"],
  },
  "shell/search/search.css": { owners: ["shell/"], own: ["quick-search", "qs"] },
  "screens/home/home.css": { owners: ["screens/home/"], own: ["home-screen"] },
  "screens/session/session.css": { owners: ["screens/session/"], own: ["session-screen"] },
  "screens/settings/settings.css": { owners: ["screens/settings/"], own: ["settings-screen"] },
  "screens/review/review.css": { owners: ["screens/review/"], own: ["review-screen"] },
  "screens/graph/graph.css": { owners: ["screens/graph/"], own: ["graph-screen"] },
  "screens/library/library.css": { owners: ["screens/library/"], own: ["library-screen"] },
  "components/account/account.css": { owners: ["components/account/"], own: ["gate", "account"] },
  "components/board/board.css": { owners: ["components/board/"], own: ["ink"] },
  // The review's card and the account's deletion text take on the settings' card look.
  "components/card/card.css": { owners: ["components/card/"], own: ["card"], lent: ["card", "card-text"] },
  "components/dictation/dictation.css": { owners: ["components/dictation/"], own: ["mic"] },
  "components/export/export.css": { owners: ["components/export/"], own: ["export"] },
  // The session's conversation and the reading preview of the settings are lists of messages.
  "components/message/message.css": {
    owners: ["components/message/"],
    own: ["msg", "md", "qcard"],
    lent: ["msg", "msg-list"],
  },
  "components/pdf/pdf.css": { owners: ["components/pdf/"], own: ["viewer", "import", "drop"] },
  "components/planmap/planmap.css": { owners: ["components/planmap/"], own: ["lesson-map", "plan"] },
  "components/update/update.css": { owners: ["components/update/"], own: ["update-badge"] },
  "components/tooltip/tooltip.css": { owners: ["components/tooltip/"], own: ["vtip"] },
};

const ownBy = (scope: Scope) => (name: string) => scope.own.some((o) => name === o || name.startsWith(o + "-"));

/** A glob key as a path from src ("./theme.css" is beside this file). */
const relative = (key: string) => key.replace(/^\.\.\//, "").replace(/^\.\//, "styles/");

/** Style rules of a sheet, each with whether it sits inside `@media print`. */
function rulesOf(css: string): { selector: string; print: boolean }[] {
  return styleRules(css).flatMap((r) =>
    splitTop(r.prelude, (c) => c === ",").map((s) => ({ selector: s.replace(/^,/, "").trim(), print: r.print })),
  );
}

/** Class names that a source file puts on elements: `class` and `classList` values. */
export function classesCarried(source: string): Set<string> {
  const out = new Set<string>();
  const add = (text: string) => {
    for (const t of text.split(/\s+/)) if (/^[a-z](?:[\w-]*[a-z0-9])?$/i.test(t)) out.add(t);
  };
  for (const m of source.matchAll(/\b(?:class|className)\s*=\s*"([^"]*)"/g)) add(m[1]);
  for (const m of source.matchAll(/\bclass(?:List|Name)?\s*=\s*\{/g)) {
    const open = m.index! + m[0].length - 1;
    const expr = source.slice(open, matchingBrace(source, open));
    for (const q of expr.matchAll(/"([^"]*)"|'([^']*)'|`([^`]*)`/g))
      add((q[1] ?? q[2] ?? q[3]).replace(/\$\{[^}]*\}/g, " "));
    for (const k of expr.matchAll(/([\w-]+)\s*:/g)) add(k[1]);
  }
  return out;
}

function matchingBrace(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === "{") depth++;
    else if (text[i] === "}" && --depth === 0) return i;
  }
  return text.length;
}

describe("style sheets stay inside what they style", () => {
  const all = Object.entries(sheets).map(([key, css]) => ({ path: relative(key), css }));

  it("every sheet with style rules is scoped, shared or for printing", () => {
    const unlisted = all
      .filter((s) => rulesOf(s.css).length > 0)
      .map((s) => s.path)
      .filter((p) => !SHARED.has(p) && p !== PRINT && !(p in SCOPES));
    expect(unlisted).toEqual([]);
  });

  it("every rule of a scoped sheet names one of its own classes", () => {
    const stray: string[] = [];
    for (const { path, css } of all) {
      const scope = SCOPES[path];
      if (!scope) continue;
      for (const { selector } of rulesOf(css))
        if (!staysInside(selector, ownBy(scope))) stray.push(`${path}: ${selector}`);
    }
    expect(stray).toEqual([]);
  });

  it("no element outside a component carries the component's own classes", () => {
    const borrowed: string[] = [];
    for (const [path, scope] of Object.entries(SCOPES)) {
      const isOwn = ownBy(scope);
      for (const [key, source] of Object.entries(sources)) {
        const file = relative(key);
        if (scope.owners.some((o) => file.startsWith(o) || file === o)) continue;
        for (const name of classesCarried(source))
          if (isOwn(name) && !scope.lent?.includes(name)) borrowed.push(`${file} carries ${name} of ${path}`);
      }
    }
    expect(borrowed).toEqual([]);
  });

  it("the print sheet applies only on paper", () => {
    expect(rulesOf(sheets[`../${PRINT}`]).filter((r) => !r.print)).toEqual([]);
  });

  it("the check catches a rule that reaches outside, and the classes a component gives out", () => {
    const isOwn = ownBy({ owners: [], own: ["settings-screen", "ink"] });
    expect(staysInside(".choice", isOwn)).toBe(false);
    expect(staysInside(".settings-screen .choice", isOwn)).toBe(true);
    expect(staysInside(":where(.settings-screen) .row + .row", isOwn)).toBe(true);
    expect(staysInside(":where(.settings-screen, .other) .row", isOwn)).toBe(false);
    expect(staysInside(".ink-tool.active", isOwn)).toBe(true);
    expect(staysInside(".ink-board + .choice", isOwn)).toBe(false);
    expect(staysInside(":root[data-reduce-motion] .ink-dot", isOwn)).toBe(true);
    expect(
      [
        ...classesCarried('<div class={`qcard ${kind}`} classList={{ pending: p, "ink-size": s }} class="a b-c" />'),
      ].sort(),
    ).toEqual(["a", "b-c", "ink-size", "pending", "qcard"]);
  });
});

// ---- selector reading -------------------------------------------------------------------

/** The style rules of a sheet (inside @media and @supports too), without comments. */
function styleRules(css: string): { prelude: string; print: boolean }[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const out: { prelude: string; print: boolean }[] = [];
  const walk = (from: number, to: number, print: boolean) => {
    let i = from;
    while (i < to) {
      const open = text.indexOf("{", i);
      if (open < 0 || open >= to) return;
      const prelude = text
        .slice(i, open)
        .replace(/^[\s;}]*/, "")
        .trim();
      const close = matching(text, open);
      if (prelude.startsWith("@")) {
        if (/^@(media|supports|container|layer)\b/.test(prelude))
          walk(open + 1, close, print || /^@media\s+print\b/.test(prelude));
      } else if (prelude) {
        out.push({ prelude, print });
      }
      i = close + 1;
    }
  };
  walk(0, text.length, false);
  return out;
}

function matching(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === "{") depth++;
    else if (text[i] === "}" && --depth === 0) return i;
  }
  return text.length;
}

/** Splits at a separator that is outside parentheses, brackets and quotes. */
function splitTop(s: string, isSep: (c: string) => boolean): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = "";
  let cur = "";
  for (const c of s) {
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (depth === 0 && isSep(c)) {
      parts.push(cur);
      cur = c;
      continue;
    }
    cur += c;
  }
  parts.push(cur);
  return parts;
}

/** A complex selector as its compounds, each with the combinator that joins it to the one before. */
function compounds(selector: string): { combinator: string; compound: string }[] {
  const spaced = selector.trim().replace(/\s*([>+~])\s*/g, " $1 ");
  const words = splitTop(spaced, (c) => c === " ")
    .map((w) => w.trim())
    .filter(Boolean);
  const out: { combinator: string; compound: string }[] = [];
  let combinator = "";
  for (const w of words) {
    if (w === ">" || w === "+" || w === "~") combinator = w;
    else {
      out.push({ combinator: combinator || (out.length ? " " : ""), compound: w });
      combinator = "";
    }
  }
  return out;
}

/** The classes a compound names directly, and those that every branch of a :where()/:is() names. */
function compoundClasses(compound: string, isOwn: (c: string) => boolean): boolean {
  const direct = compound.replace(/:(?:where|is|not|has)\((?:[^()]|\([^()]*\))*\)/g, "");
  if ([...direct.matchAll(/\.([\w-]+)/g)].some((m) => isOwn(m[1]))) return true;
  for (const m of compound.matchAll(/:(?:where|is)\(((?:[^()]|\([^()]*\))*)\)/g)) {
    const branches = splitTop(m[1], (c) => c === ",").map((b) => b.replace(/^,/, "").trim());
    if (branches.every((b) => [...b.matchAll(/\.([\w-]+)/g)].some((c) => isOwn(c[1])))) return true;
  }
  return false;
}

/** A selector stays inside its component when one of its compounds names a class of its own and
 *  what follows that compound is a descendant or a child of it (never a sibling). */
export function staysInside(selector: string, isOwn: (c: string) => boolean): boolean {
  const parts = compounds(selector);
  // Whatever follows a descendant of the own element (its siblings included) is inside it too.
  for (let i = parts.length - 1; i >= 0; i--) {
    if (!compoundClasses(parts[i].compound, isOwn)) continue;
    const next = parts[i + 1];
    return !next || next.combinator === " " || next.combinator === ">";
  }
  return false;
}
