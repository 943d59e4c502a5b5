// A small PDF writer for test fixtures: pages of positioned text in a standard font (Latin-1
// text, so Portuguese accents work), drawings, the information title, an outline, and a stand-in
// for password protection.

/** A PDF string literal for Latin-1 text. */
const str = (s) => "(" + s.replace(/[\\()]/g, (c) => "\\" + c) + ")";

/**
 * pages: [{ lines: [{ text, x = 72, y, size = 12 }], draw: "raw content operators" }]
 * outline: [{ title, page (1-based), children: [...] }]
 * Answers a Buffer.
 */
export function makePdf({ pages, title = null, outline = [], encrypted = false }) {
  const objects = []; // bodies, object n at index n - 1
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const reserve = () => add(null);
  const set = (n, body) => {
    objects[n - 1] = body;
  };

  const catalog = reserve();
  const pagesObj = reserve();
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const pageObjs = pages.map((page) => {
    const ops = [];
    for (const l of page.lines ?? []) {
      ops.push(`BT /F1 ${l.size ?? 12} Tf ${l.x ?? 72} ${l.y} Td ${str(l.text)} Tj ET`);
    }
    if (page.draw) ops.push(page.draw);
    const content = Buffer.from(ops.join("\n"), "latin1");
    const stream = add(
      Buffer.concat([Buffer.from(`<< /Length ${content.length} >>\nstream\n`), content, Buffer.from("\nendstream")]),
    );
    return add(
      `<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`,
    );
  });
  set(pagesObj, `<< /Type /Pages /Kids [${pageObjs.map((p) => `${p} 0 R`).join(" ")}] /Count ${pageObjs.length} >>`);

  let outlines = null;
  if (outline.length) {
    outlines = reserve();
    const level = (items, parent) => {
      const ids = items.map(() => reserve());
      items.forEach((item, i) => {
        const parts = [`/Title ${str(item.title)}`, `/Parent ${parent} 0 R`];
        parts.push(`/Dest [${pageObjs[item.page - 1]} 0 R /XYZ null null null]`);
        if (i > 0) parts.push(`/Prev ${ids[i - 1]} 0 R`);
        if (i < ids.length - 1) parts.push(`/Next ${ids[i + 1]} 0 R`);
        if (item.children?.length) {
          const [first, last] = level(item.children, ids[i]);
          parts.push(`/First ${first} 0 R /Last ${last} 0 R /Count ${item.children.length}`);
        }
        set(ids[i], `<< ${parts.join(" ")} >>`);
      });
      return [ids[0], ids.at(-1)];
    };
    const [first, last] = level(outline, outlines);
    set(outlines, `<< /Type /Outlines /First ${first} 0 R /Last ${last} 0 R /Count ${outline.length} >>`);
  }
  set(catalog, `<< /Type /Catalog /Pages ${pagesObj} 0 R${outlines ? ` /Outlines ${outlines} 0 R` : ""} >>`);
  const info = title === null ? null : add(`<< /Title ${str(title)} >>`);
  // Password protection as readers meet it: a standard security handler whose user password
  // is not empty. The check values never match, so no password opens it.
  const encrypt = encrypted
    ? add(`<< /Filter /Standard /V 1 /R 2 /O <${"ab".repeat(32)}> /U <${"cd".repeat(32)}> /P -4 >>`)
    : null;

  const chunks = [Buffer.from("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  let length = chunks[0].length;
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(length);
    const b = Buffer.concat([
      Buffer.from(`${i + 1} 0 obj\n`),
      Buffer.isBuffer(body) ? body : Buffer.from(body, "latin1"),
      Buffer.from("\nendobj\n"),
    ]);
    chunks.push(b);
    length += b.length;
  });
  const xref = [
    `xref\n0 ${objects.length + 1}\n`,
    "0000000000 65535 f \n",
    ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`),
  ];
  const trailer = [`/Size ${objects.length + 1}`, `/Root ${catalog} 0 R`];
  if (info) trailer.push(`/Info ${info} 0 R`);
  if (encrypt) trailer.push(`/Encrypt ${encrypt} 0 R /ID [<${"01".repeat(16)}> <${"01".repeat(16)}>]`);
  chunks.push(
    Buffer.from(xref.join("") + `trailer\n<< ${trailer.join(" ")} >>\nstartxref\n${length}\n%%EOF\n`, "latin1"),
  );
  return Buffer.concat(chunks);
}

/** A page of paragraphs at 12 points: each paragraph's lines 14 apart, paragraphs 30 apart. */
export function textPage(paragraphs, top = 720) {
  const lines = [];
  let y = top;
  for (const para of paragraphs) {
    for (const text of para) {
      lines.push({ text, y });
      y -= 14;
    }
    y -= 16;
  }
  return { lines };
}
