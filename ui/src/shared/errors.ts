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
