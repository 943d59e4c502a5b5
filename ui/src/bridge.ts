// The page's side of the command transport: program commands, raw-body calls, plugin
// commands and ordered event channels. The shell injects the invoke key for the top frame.
import { OrderedDelivery } from "./ordered";

interface IpcInfo {
  key: string;
  ipc: string;
  plugin: string;
}

declare global {
  interface Window {
    __VARDEL_IPC__?: IpcInfo;
    __vardelDeliver?: (channel: number, seq: number, kind: number, payload: unknown) => void;
    __VARDEL__?: VardelBridge;
  }
}

const KEY_HEADER = "x-vardel-key";
const CHANNEL_PREFIX = "__CHANNEL__:";

function ipcInfo(): IpcInfo {
  const info = window.__VARDEL_IPC__;
  if (!info) throw "the native shell is not available";
  return info;
}

const channels = new Map<number, OrderedDelivery>();
let nextChannelId = 1;

// Kind 0 is one message, 1 the channel's end, 2 a list of messages numbered from `seq` on: the
// native side sends what waited in one frame as one list.
window.__vardelDeliver = (channel, seq, kind, payload) => {
  const delivery = channels.get(channel);
  if (kind === 2 && Array.isArray(payload)) {
    payload.forEach((p: unknown, i) => delivery?.push(seq + i, { kind: "message", payload: p }));
  } else {
    delivery?.push(seq, kind === 1 ? { kind: "close" } : { kind: "message", payload });
  }
};

/** An ordered stream of messages from the native side, passed inside a command's arguments. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(
      this.id,
      new OrderedDelivery(
        (p) => this.onmessage(p as T),
        () => channels.delete(this.id),
      ),
    );
  }

  toJSON(): string {
    return CHANNEL_PREFIX + this.id;
  }

  /** Forgets a channel the native side will never close (its command failed to start). */
  release(): void {
    channels.delete(this.id);
  }
}

async function answer(res: Response): Promise<unknown> {
  if (!res.ok) throw await res.text(); // the command's error text, as it came
  const type = res.headers.get("content-type") ?? "";
  if (type.startsWith("application/octet-stream")) return new Uint8Array(await res.arrayBuffer());
  return res.json();
}

async function post(path: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
  let res: Response;
  try {
    res = await fetch(path, { method: "POST", body, headers: { ...headers, [KEY_HEADER]: ipcInfo().key } });
  } catch (err) {
    throw String(err);
  }
  return answer(res);
}

/** Invokes a program command with named arguments; rejects with the command's error text. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post(ipcInfo().ipc + command, JSON.stringify(args), { "content-type": "application/json" }) as Promise<T>;
}

/** Invokes a command whose argument is the raw body; `headers` travel with it. */
export function invokeRaw<T = unknown>(
  command: string,
  body: Uint8Array | ArrayBuffer | Blob,
  headers: Record<string, string> = {},
): Promise<T> {
  return post(ipcInfo().ipc + command, body as BodyInit, {
    ...headers,
    "content-type": "application/octet-stream",
  }) as Promise<T>;
}

/** Invokes a shell plugin's command (window, updater, process), within the page's permissions. */
export function invokePlugin<T = unknown>(
  plugin: string,
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return post(`${ipcInfo().plugin}${plugin}/${command}`, JSON.stringify(args), {
    "content-type": "application/json",
  }) as Promise<T>;
}

export interface VardelBridge {
  invoke: typeof invoke;
  invokeRaw: typeof invokeRaw;
  invokePlugin: typeof invokePlugin;
  Channel: typeof Channel;
}

window.__VARDEL__ = Object.freeze({ invoke, invokeRaw, invokePlugin, Channel });
