// The answer records are declared once in C++ (RECORD_JSON in the native headers); the
// interfaces the page reads them through must name the same members in the same order. A
// member added, renamed or dropped on either side fails here. Likewise the tutor models the
// page offers must be the ones the native settings know.
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { TUTOR_MODELS } from "../lib/models";
import commandsText from "./commands.ts?raw";
import settingsText from "../../../core/settings.cpp?raw";

// The native headers' text, read from the source tree.
const nativeHeaders: Record<string, string> = import.meta.glob(
  ["../../../{base,core,study,models,dictation,app,platform}/**/*.h"],
  { query: "?raw", import: "default", eager: true },
);

/** Every RECORD_JSON declaration: record name → members in declared order. */
function nativeRecords(): Map<string, string[]> {
  const records = new Map<string, string[]>();
  for (const text of Object.values(nativeHeaders)) {
    for (const m of text.matchAll(/^RECORD_JSON\(\s*(\w+)\s*,([^)]*)\)/gm)) {
      records.set(
        m[1],
        m[2].split(",").map((s) => s.trim()),
      );
    }
  }
  return records;
}

const source = ts.createSourceFile("commands.ts", commandsText, ts.ScriptTarget.ES2022, true);

function memberNames(members: ts.NodeArray<ts.TypeElement>): string[] {
  return members.filter(ts.isPropertySignature).map((p) => p.name.getText(source));
}

/** The members of an interface ("Card"), or of the element type of one of its array members
 * written in place ("SearchResults.messages"). */
function pageMembers(path: string): string[] {
  const [name, member] = path.split(".");
  const decl = source.statements.find(
    (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === name,
  );
  if (!decl) throw new Error(`no interface ${name} in commands.ts`);
  if (!member) return memberNames(decl.members);
  const prop = decl.members.find(
    (p): p is ts.PropertySignature => ts.isPropertySignature(p) && p.name.getText(source) === member,
  );
  const type = prop?.type && ts.isArrayTypeNode(prop.type) ? prop.type.elementType : undefined;
  if (!type || !ts.isTypeLiteralNode(type)) throw new Error(`${path} is not a list of records written in place`);
  return memberNames(type.members);
}

// Each native record and where the page reads it.
const PAIRS: [native: string, page: string][] = [
  ["Session", "Session"],
  ["Message", "SessionMessage"],
  ["MessageHit", "SearchResults.messages"],
  ["SessionRef", "SearchResults.sessions"],
  ["SessionRef", "NodeDetail.sessions"],
  ["PassageHit", "SearchResults.passages"],
  ["Node", "Node"],
  ["Edge", "Edge"],
  ["ReviewCard", "Card"],
  ["ReviewCounts", "ReviewStats"],
  ["ActivityDay", "ActivityDay"],
  ["Document", "Document"],
  ["Passage", "Passage"],
  ["UsageSummary", "UsageSummary"],
  ["UsageStats", "UsageStats"],
];

describe("answer records", () => {
  const native = nativeRecords();

  it("are read from the native headers", () => {
    expect(Object.keys(nativeHeaders).length).toBeGreaterThan(20);
    expect(native.size).toBeGreaterThan(0);
  });

  it.each(PAIRS)("the native %s and the page's %s name the same members in the same order", (n, page) => {
    expect(native.get(n), `no RECORD_JSON(${n}, ...)`).toBeDefined();
    expect(pageMembers(page)).toEqual(native.get(n));
  });

  it("every native record has its place on the page", () => {
    const paired = new Set(PAIRS.map(([n]) => n));
    expect([...native.keys()].filter((n) => !paired.has(n))).toEqual([]);
  });
});

describe("tutor models", () => {
  it("are the ones the native settings price, the default teacher first", () => {
    const settings = settingsText;
    const priced = [...settings.matchAll(/\{"([\w.-]+)", \{[\d.]+, [\d.]+\}\}/g)].map((m) => m[1]);
    const teacher = /s\.teacher = \{kBuiltinProvider, "([\w.-]+)"\}/.exec(settings)?.[1];
    expect(priced.length).toBeGreaterThan(0);
    for (const m of TUTOR_MODELS) expect(priced).toContain(m.id);
    expect(teacher).toBe(TUTOR_MODELS[0].id);
  });
});
