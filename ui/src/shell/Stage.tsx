// The stage: the one screen the current route names. Only the home screen comes with the page;
// the others load on first use, and a session's screen is made anew when the session changes.
import { lazy, Match, Suspense, Switch } from "solid-js";
import { route } from "../api/store";
import type { Route } from "../lib/history";
import HomeScreen from "../screens/home";

const SessionScreen = lazy(() => import("../screens/session"));
const GraphScreen = lazy(() => import("../screens/graph"));
const SettingsScreen = lazy(() => import("../screens/settings"));
const ReviewScreen = lazy(() => import("../screens/review"));
const LibraryScreen = lazy(() => import("../screens/library"));

/** The current route when it has this name. */
function routeNamed<N extends Route["name"]>(name: N) {
  return () => {
    const r = route();
    return r.name === name ? (r as Extract<Route, { name: N }>) : undefined;
  };
}

export function Stage() {
  const session = routeNamed("session");
  const graph = routeNamed("graph");
  const review = routeNamed("review");
  const library = routeNamed("library");
  return (
    // The route is written on the stage for the end-to-end tests, which cannot read the store.
    <main class="stage" data-route={JSON.stringify(route())}>
      <Suspense>
        <Switch>
          <Match when={route().name === "home"}>
            <HomeScreen />
          </Match>
          <Match when={session()?.id} keyed>
            {(id) => <SessionScreen id={id} focus={session()?.focus} />}
          </Match>
          <Match when={graph()}>{(g) => <GraphScreen focus={g().focus} />}</Match>
          <Match when={review()}>{(v) => <ReviewScreen node={v().node} />}</Match>
          <Match when={library()}>{(l) => <LibraryScreen doc={l().doc} page={l().page} />}</Match>
          <Match when={route().name === "settings"}>
            <SettingsScreen />
          </Match>
        </Switch>
      </Suspense>
    </main>
  );
}
