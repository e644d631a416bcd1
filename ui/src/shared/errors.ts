import type { Message } from "./types";

function describe(error: unknown): string {
  if (error instanceof Error) return error.message || String(error);
  return String(error);
}

/** Any failure as a Message: objects with a key pass unchanged, the rest become error.unknown. */
export function toMessage(error: unknown): Message {
  if (typeof error === "object" && error !== null && "key" in error) return error as Message;
  return { key: "error.unknown", params: { detail: describe(error) } };
}

/**
 * The text a network tool gave for a failure (curl's line), kept for a closer look on hover: the
 * sentence a person reads is the program's own, chosen by the key alone.
 */
export function networkDetail(message: Message): string | null {
  if (!message.key.startsWith("error.network.")) return null;
  const detail = message.params?.detail;
  return typeof detail === "string" && detail !== "" ? detail : null;
}
