// Defines window.__brisklet in the page's own script world (see BRIDGE.md): requests go out as DOM
// events to the relay, replies and shell events come back the same way.
import type { BriskletBridge, ThemeName } from "../shared/bridge";
import { REPLY_EVENT, REQUEST_EVENT, SHELL_EVENT, detailText, type Reply, type ShellEvent } from "./protocol";

type Outgoing =
  | { kind: "invoke"; command: string; args: Record<string, unknown> }
  | { kind: "listen"; event: string }
  | { kind: "set_theme"; theme: ThemeName | null }
  | { kind: "destroy_window" };

interface Subscriber {
  handler: (payload: unknown) => void;
}

function parse<T>(text: string): T | undefined {
  try {
    return JSON.parse(text) as T;
  } catch {
    return undefined;
  }
}

/** Installs the bridge on `target` (the page's window) once; later calls change nothing. */
export function installPageBridge(target: { __brisklet?: BriskletBridge }, doc: EventTarget): void {
  if (target.__brisklet) return;
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
  const listeners = new Map<string, Set<Subscriber>>();
  let next = 1;

  const send = (message: Outgoing): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      doc.dispatchEvent(new CustomEvent(REQUEST_EVENT, { detail: JSON.stringify({ id, ...message }) }));
    });

  doc.addEventListener(REPLY_EVENT, (e) => {
    const text = detailText(e);
    const reply = text === undefined ? undefined : parse<Reply>(text);
    const entry = reply && pending.get(reply.id);
    if (!reply || !entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value);
    else entry.reject(reply.error);
  });

  doc.addEventListener(SHELL_EVENT, (e) => {
    const text = detailText(e);
    const message = text === undefined ? undefined : parse<ShellEvent>(text);
    const subscribers = message && listeners.get(message.event);
    if (!message || !subscribers) return;
    for (const subscriber of [...subscribers]) {
      try {
        subscriber.handler(message.payload);
      } catch (error) {
        console.error(error);
      }
    }
  });

  const bridge: BriskletBridge = {
    invoke(command, args = {}) {
      return send({ kind: "invoke", command, args });
    },
    async listen(event, handler) {
      await send({ kind: "listen", event });
      const subscriber: Subscriber = { handler };
      let subscribers = listeners.get(event);
      if (!subscribers) listeners.set(event, (subscribers = new Set()));
      subscribers.add(subscriber);
      return () => {
        listeners.get(event)?.delete(subscriber);
      };
    },
    async setTheme(theme) {
      await send({ kind: "set_theme", theme: theme ?? null });
    },
    async destroyWindow() {
      await send({ kind: "destroy_window" });
    },
  };
  Object.defineProperty(target, "__brisklet", { value: Object.freeze(bridge), writable: false, configurable: false });
}
