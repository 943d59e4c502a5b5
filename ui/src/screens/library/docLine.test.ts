import { describe, expect, it } from "vitest";
import type { Document as Doc } from "../../api/commands";
import { formatDay } from "../../lib/format";
import { docLineParts } from "./docLine";

const created = new Date(2026, 2, 5).getTime();
const day = formatDay(created);
const doc = (pages: number, depths: number[] = []): Doc => ({
  id: "d",
  title: "t",
  file_name: "t.pdf",
  pages,
  chars: 1000,
  outline: depths.map((depth, i) => ({ title: `c${i}`, page: 1, depth })),
  created_at: created,
});

describe("the document line", () => {
  it.each([
    [doc(1), 0, `1 página · importado em ${day}`],
    [doc(120, [0, 1, 1, 0, 2, 0]), 1, `120 páginas · 3 capítulos no sumário · importado em ${day} · 1 sessão`],
    [doc(0, [1]), 4, `0 páginas · importado em ${day} · 4 sessões`],
    [doc(1234, [0]), 0, `1.234 páginas · 1 capítulo no sumário · importado em ${day}`],
  ])("%#", (d, sessions, line) => expect(docLineParts(d, sessions).join(" · ")).toBe(line));
});
