// Small line icons for question cards and reply chips; they take the text colour.
import type { JSX } from "solid-js";

function Icon(props: { children: JSX.Element }) {
  return (
    <svg
      class="msg-icon"
      viewBox="0 0 16 16"
      width="14"
      height="14"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}

export const PenIcon = () => (
  <Icon>
    <path d="M10.5 2.5l3 3L6 13H3v-3z" />
    <path d="M9 4l3 3" />
  </Icon>
);

export const CheckIcon = () => (
  <Icon>
    <path d="M3 8.5l3 3 7-7" />
  </Icon>
);

export const BookIcon = () => (
  <Icon>
    <path d="M2.5 3.5C4.5 3 6.5 3.2 8 4.5c1.5-1.3 3.5-1.5 5.5-1v9c-2-.5-4-.3-5.5 1-1.5-1.3-3.5-1.5-5.5-1z" />
    <path d="M8 4.5v9" />
  </Icon>
);

export const MapIcon = () => (
  <Icon>
    <path d="M2 4l4-1.5 4 1.5 4-1.5v9.5L10 13.5 6 12 2 13.5z" />
    <path d="M6 2.5V12M10 4v9.5" />
  </Icon>
);

export const GraphIcon = () => (
  <Icon>
    <circle cx="4" cy="4" r="1.8" />
    <circle cx="12" cy="5" r="1.8" />
    <circle cx="7" cy="12" r="1.8" />
    <path d="M5.6 4.3l4.6.5M4.8 5.6l1.5 4.7M11 6.5l-3 4" />
  </Icon>
);
