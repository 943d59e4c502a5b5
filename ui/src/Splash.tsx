// The surface shown while the account is not known yet: the background colour, draggable.
export function Splash() {
  return <div class="splash" data-drag-region data-testid="splash" />;
}
