// Links in rendered text never navigate the window: a click is taken by the page, and only an
// https address goes on to the desktop's browser. Every other scheme, and a relative link,
// does nothing.

/** The address to hand to the desktop for a link's `href`, or undefined when it stays inert. */
export function openableUrl(href: string | null | undefined): string | undefined {
  if (!href) return undefined;
  let url: URL;
  try {
    url = new URL(href.trim()); // no base: a relative link has no address of its own
  } catch {
    return undefined;
  }
  return url.protocol === "https:" ? url.href : undefined;
}

function linkOf(target: EventTarget | null): Element | undefined {
  if (!(target instanceof Element)) return undefined;
  return target.closest("a, area") ?? undefined;
}

/**
 * Takes a click (or middle click) inside rendered text: a link's default action is always
 * prevented, and `open` is called with its address when that is https.
 */
export function takeLinkClick(event: MouseEvent, open: (url: string) => void): void {
  const link = linkOf(event.target);
  if (!link) return;
  event.preventDefault();
  if (event.type !== "click" || event.button !== 0) return;
  const url = openableUrl(link.getAttribute("href") ?? link.getAttribute("xlink:href"));
  if (url) open(url);
}
