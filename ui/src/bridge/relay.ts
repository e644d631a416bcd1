// The relay in the shell's isolated script world: hands each page request to the shell's message
// channel and the answer back to the page; `emit` is how the shell delivers its events.
import { REPLY_EVENT, REQUEST_EVENT, SHELL_EVENT, detailText } from "./protocol";

/** The shell's message channel: answers a request text with the reply text. */
export interface Channel {
  postMessage(text: string): Promise<unknown>;
}

export interface Relay {
  emit(text: string): void;
}

/** Listens for page requests on `doc` and installs the relay as `target.__briskletRelay`. */
export function installRelay(target: { __briskletRelay?: Relay }, doc: EventTarget, channel: Channel): void {
  doc.addEventListener(REQUEST_EVENT, async (e) => {
    const text = detailText(e);
    if (text === undefined) return;
    let id: unknown;
    try {
      id = (JSON.parse(text) as { id?: unknown }).id;
    } catch {
      return;
    }
    let reply: unknown;
    try {
      reply = await channel.postMessage(text);
    } catch (error) {
      const message = (error as { message?: unknown } | null | undefined)?.message;
      reply = JSON.stringify({ id, ok: false, error: String((error && message) || error) });
    }
    doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: reply }));
  });
  target.__briskletRelay = {
    emit(text) {
      doc.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: text }));
    },
  };
}
