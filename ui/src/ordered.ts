// Delivery of one channel's messages in the order the native side sent them. Messages may
// arrive out of order; one that arrives ahead of its predecessors is held until they came.
export type ChannelMessage = { kind: "message"; payload: unknown } | { kind: "close" };

export class OrderedDelivery {
  private next = 0;
  private held = new Map<number, ChannelMessage>();
  private closed = false;

  constructor(
    private readonly handler: (payload: unknown) => void,
    private readonly onClose: () => void = () => {},
  ) {}

  /** Accepts message number `seq`; delivers it and every held message that now follows. */
  push(seq: number, message: ChannelMessage): void {
    if (this.closed || seq < this.next || this.held.has(seq)) return; // a repeat or a straggler
    this.held.set(seq, message);
    for (let m = this.held.get(this.next); m !== undefined; m = this.held.get(this.next)) {
      this.held.delete(this.next);
      this.next += 1;
      if (m.kind === "close") {
        this.closed = true;
        this.held.clear();
        this.onClose();
        return;
      }
      try {
        this.handler(m.payload);
      } catch (err) {
        // A failing handler must not stop the messages after it.
        console.error("channel handler failed", err);
      }
    }
  }

  get isClosed(): boolean {
    return this.closed;
  }
}
