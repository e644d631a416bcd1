// The messages between the page-world bridge and the relay in the shell's isolated script world.
// They travel as JSON texts in the `detail` of DOM events on the document, the only thing both
// worlds share.

/** Page -> relay: one request. */
export const REQUEST_EVENT = "brisklet:request";
/** Relay -> page: the reply to one request. */
export const REPLY_EVENT = "brisklet:reply";
/** Relay -> page: one shell event. */
export const SHELL_EVENT = "brisklet:event";

export type Request =
  | { id: number; kind: "invoke"; command: string; args: Record<string, unknown> }
  | { id: number; kind: "listen"; event: string }
  | { id: number; kind: "set_theme"; theme: "light" | "dark" | null }
  | { id: number; kind: "destroy_window" };

export type Reply = { id: number; ok: true; value: unknown } | { id: number; ok: false; error: unknown };

export interface ShellEvent {
  event: string;
  payload: unknown;
}

/** The text of a DOM event's detail, or nothing when it carries anything else. */
export function detailText(event: Event): string | undefined {
  const detail = (event as CustomEvent<unknown>).detail;
  return typeof detail === "string" ? detail : undefined;
}
