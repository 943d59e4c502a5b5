// The typing pause before each quick search: a change of query cancels the pending search,
// and an answer counts only when no newer query was typed meanwhile. The clock is injected.
import type { SearchResults } from "../../api/commands";

/** Quiet time after the last change before the search runs. */
export const SEARCH_DELAY_MS = 90;

export interface Timers {
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const realTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface Searcher {
  /** Takes the trimmed query; the same query again changes nothing. */
  setQuery(query: string): void;
  /** Drops the pending search and ignores any answer still to come. */
  dispose(): void;
}

/**
 * `deliver` receives each query's results, or null when a new query cleared them (an empty
 * query stays without results). A failed search delivers nothing.
 */
export function createSearcher(
  search: (query: string) => Promise<SearchResults>,
  deliver: (query: string, results: SearchResults | null) => void,
  timers: Timers = realTimers,
): Searcher {
  let current = "";
  let request = 0;
  let pending: unknown = undefined;
  const cancel = () => {
    if (pending !== undefined) timers.clearTimeout(pending);
    pending = undefined;
  };
  return {
    setQuery(query) {
      if (query === current) return;
      current = query;
      const mine = ++request;
      cancel();
      deliver(query, null);
      if (!query) return;
      pending = timers.setTimeout(() => {
        pending = undefined;
        search(query).then(
          (results) => {
            if (mine === request) deliver(query, results);
          },
          () => {},
        );
      }, SEARCH_DELAY_MS);
    },
    dispose() {
      cancel();
      request += 1;
    },
  };
}
