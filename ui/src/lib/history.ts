// The route history as plain data: a list of routes and the position of the current one.
// The store keeps one of these; navigation makes a new one (pure, so it is tested alone).

export type Route =
  | { name: "home" }
  | { name: "session"; id: string; focus?: string }
  | { name: "graph"; focus?: string }
  | { name: "review"; node?: string }
  | { name: "library"; doc?: string; page?: number }
  | { name: "settings" };

export interface History {
  entries: Route[];
  position: number;
}

/** The most entries kept: the oldest go first. */
export const HISTORY_LIMIT = 50;

export const initialHistory = (): History => ({ entries: [{ name: "home" }], position: 0 });

export const currentRoute = (h: History): Route => h.entries[h.position];

/**
 * Goes to `route`: the entries after the current one are dropped. Going to the current route
 * again changes nothing (the same history object comes back).
 */
export function pushRoute(h: History, route: Route): History {
  if (JSON.stringify(route) === JSON.stringify(currentRoute(h))) return h;
  const entries = [...h.entries.slice(0, h.position + 1), route].slice(-HISTORY_LIMIT);
  return { entries, position: entries.length - 1 };
}

/** One step back (-1) or forward (+1) when there is an entry that way. */
export function stepRoute(h: History, step: -1 | 1): History {
  const position = h.position + step;
  return position < 0 || position >= h.entries.length ? h : { entries: h.entries, position };
}
