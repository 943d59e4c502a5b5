// The interface's line icons: drawn on a 24 by 24 grid with round caps and joins, stroked in
// the current text colour, 18 pixels unless a size is given.
import type { JSX } from "solid-js";

const P = (d: string) => <path d={d} />;
const C = (cx: number, cy: number, r: number) => <circle cx={cx} cy={cy} r={r} />;

const drawings = {
  pen: () => [P("M15.5 4.5l4 4L9 19H5v-4z"), P("M13.5 6.5l4 4")],
  mic: () => [P("M9 6a3 3 0 0 1 6 0v5a3 3 0 0 1-6 0z"), P("M5.5 11a6.5 6.5 0 0 0 13 0"), P("M12 17.5V21")],
  flame: () => [
    P(
      "M12 21c-3.6 0-6-2.5-6-5.8 0-3.3 2.4-5 3.5-8.2 2 1.4 2.6 3.2 2.6 4.7 1-1 1.6-2.3 1.7-3.9 2.4 1.8 4.2 4.4 4.2 7.4 0 3.3-2.4 5.8-6 5.8z",
    ),
  ],
  logout: () => [P("M10 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h4"), P("M15 8l4 4-4 4"), P("M19 12H9")],
  repeat: () => [P("M4 11V9a3 3 0 0 1 3-3h12"), P("M16 3l3 3-3 3"), P("M20 13v2a3 3 0 0 1-3 3H5"), P("M8 21l-3-3 3-3")],
  highlighter: () => [P("M14 4l6 6-8 8H8v-4z"), P("M8 14l-4 4v2h6l2-2"), P("M11 7l6 6")],
  eraser: () => [
    P("M8.5 19L4 14.5a1.5 1.5 0 0 1 0-2.1L12.4 4a1.5 1.5 0 0 1 2.1 0l5.5 5.5a1.5 1.5 0 0 1 0 2.1L12.6 19z"),
    P("M8.5 19H20"),
    P("M9 7.5l7.5 7.5"),
  ],
  undo: () => [P("M9 14L4 9l5-5"), P("M4 9h10.5a5.5 5.5 0 0 1 0 11H11")],
  redo: () => [P("M15 14l5-5-5-5"), P("M20 9H9.5a5.5 5.5 0 0 0 0 11H13")],
  trash: () => [
    P("M4 7h16"),
    P("M10 11v6M14 11v6"),
    P("M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12"),
    P("M9 7V5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"),
  ],
  grid: () => [P("M4 4h16v16H4z"), P("M4 9.3h16M4 14.7h16M9.3 4v16M14.7 4v16")],
  hand: () => [
    P("M8 11V5.5a1.5 1.5 0 0 1 3 0V11"),
    P("M11 10V4.5a1.5 1.5 0 0 1 3 0V11"),
    P(
      "M14 10.5V6a1.5 1.5 0 0 1 3 0v7.5a7 7 0 0 1-7 7h-.5a6 6 0 0 1-5-2.7L3.2 15a1.5 1.5 0 0 1 2.4-1.8L8 15.5V8.5a1.5 1.5 0 0 1 3 0",
    ),
  ],
  chevronLeft: () => [P("M15 5l-7 7 7 7")],
  chevronRight: () => [P("M9 5l7 7-7 7")],
  send: () => [P("M12 19V5"), P("M6 11l6-6 6 6")],
  stop: () => [<rect x="6.5" y="6.5" width="11" height="11" rx="2" />],
  graph: () => [C(6, 6, 2.2), C(18, 8, 2.2), C(9, 18, 2.2), P("M8.2 6.4l7.6 1.2M7 8l1.4 7.8M16.5 9.8l-5.8 6.6")],
  settings: () => [
    C(12, 12, 3),
    P(
      "M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7",
    ),
    C(12, 12, 6.8),
  ],
  plus: () => [P("M12 5v14M5 12h14")],
  home: () => [P("M4 10.5L12 4l8 6.5"), P("M6 9v10a1 1 0 0 0 1 1h3.5v-5.5h3V20H17a1 1 0 0 0 1-1V9")],
  check: () => [P("M5 12.5l4.5 4.5L19 7.5")],
  x: () => [P("M6 6l12 12M18 6L6 18")],
  map: () => [P("M3 6.5l6-2.5 6 2.5 6-2.5v13.5l-6 2.5-6-2.5-6 2.5z"), P("M9 4v13.5M15 6.5V20")],
  book: () => [
    P("M4 5.5C6.7 4.6 9.6 4.8 12 6.5c2.4-1.7 5.3-1.9 8-1V19c-2.7-.9-5.6-.7-8 1-2.4-1.7-5.3-1.9-8-1z"),
    P("M12 6.5V20"),
  ],
  attach: () => [
    P("M20 11.5l-7.8 7.8a5 5 0 0 1-7.1-7.1l8.1-8.1a3.4 3.4 0 0 1 4.8 4.8l-8 8a1.7 1.7 0 0 1-2.4-2.4l7.4-7.4"),
  ],
  sparkle: () => [
    P(
      "M12 3.5l1.9 5.2a2 2 0 0 0 1.2 1.2l5.2 1.9-5.2 1.9a2 2 0 0 0-1.2 1.2L12 20.5l-1.9-5.2a2 2 0 0 0-1.2-1.2L3.7 12l5.2-1.9a2 2 0 0 0 1.2-1.2z",
    ),
  ],
  folder: () => [P("M3.5 7a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z")],
  search: () => [C(11, 11, 6.5), P("M16 16l4.5 4.5")],
  sidebar: () => [<rect x="3.5" y="4.5" width="17" height="15" rx="2.5" />, P("M9.5 4.5v15")],
  arrowRight: () => [P("M5 12h14"), P("M13 6l6 6-6 6")],
  target: () => [C(12, 12, 8), C(12, 12, 4.5), C(12, 12, 1)],
  layers: () => [P("M12 4l8.5 4.5L12 13 3.5 8.5z"), P("M3.5 12.5L12 17l8.5-4.5"), P("M3.5 16.5L12 21l8.5-4.5")],
  dumbbell: () => [P("M6.5 7v10M17.5 7v10"), P("M3.5 9.5v5M20.5 9.5v5"), P("M6.5 12h11")],
  flag: () => [P("M5 21V4"), P("M5 4.5h11l-2 4 2 4H5")],
  clock: () => [C(12, 12, 8.5), P("M12 7.5V12l3 2")],
  chevronDown: () => [P("M5 9l7 7 7-7")],
  eye: () => [P("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"), C(12, 12, 3)],
  eyeOff: () => [
    P(
      "M10 5.7A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.6 3.4M6.6 6.6C3.9 8.4 2.5 12 2.5 12S6 18.5 12 18.5a9 9 0 0 0 5.4-1.8",
    ),
    P("M9.9 9.9a3 3 0 0 0 4.2 4.2"),
    P("M3.5 3.5l17 17"),
  ],
  refresh: () => [
    P("M20 12a8 8 0 0 1-14.3 4.9"),
    P("M4 12a8 8 0 0 1 14.3-4.9"),
    P("M18.5 3.5v3.8h-3.8"),
    P("M5.5 20.5v-3.8h3.8"),
  ],
  minus: () => [P("M5 12h14")],
  move: () => [P("M12 3v18M3 12h18"), P("M9 6l3-3 3 3M9 18l3 3 3-3M6 9l-3 3 3 3M18 9l3 3-3 3")],
  keyboard: () => [
    <rect x="2.5" y="6" width="19" height="12" rx="2" />,
    P("M6 10h.01M9.3 10h.01M12.6 10h.01M16 10h.01M6 14h.01M18 14h.01M9 14h6"),
  ],
  expand: () => [P("M14.5 4H20v5.5M9.5 20H4v-5.5"), P("M20 4l-6.5 6.5M4 20l6.5-6.5")],
  download: () => [P("M12 4v11"), P("M7 10.5l5 5 5-5"), P("M4.5 19.5h15")],
  fileText: () => [
    P("M14 3.5H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8.5z"),
    P("M14 3.5v5h5"),
    P("M8.5 13h7M8.5 16.5h5"),
  ],
  printer: () => [
    P("M7 8.5V3.5h10v5"),
    P("M7 17H5a2 2 0 0 1-2-2v-4.5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2V15a2 2 0 0 1-2 2h-2"),
    <rect x="7" y="13.5" width="10" height="7" rx="1" />,
  ],
  key: () => [C(8, 15, 4.5), P("M11.2 11.8L20 3"), P("M16.5 6.5l2.5 2.5M14 9l2 2")],
} satisfies Record<string, () => JSX.Element[]>;

export type IconName = keyof typeof drawings;
export const ICON_NAMES = Object.keys(drawings) as IconName[];

export function Icon(props: { name: IconName; size?: number; class?: string }) {
  return (
    <svg
      class={props.class ? `icon ${props.class}` : "icon"}
      viewBox="0 0 24 24"
      width={props.size ?? 18}
      height={props.size ?? 18}
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {drawings[props.name]()}
    </svg>
  );
}
