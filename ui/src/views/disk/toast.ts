// The Disk view's toasts: one at a time, each gone after 5 seconds.
import { element } from "../../main/widgets";
import { toMessage } from "../../shared/errors";
import { translateMessage } from "../../shared/i18n";

const SHOWN_MS = 5000;

export function diskToast(text: string, error = false): HTMLElement {
  for (const other of document.querySelectorAll(".toast")) other.remove();
  const toast = element("div", error ? "toast toast-error" : "toast", text);
  toast.setAttribute("role", error ? "alert" : "status");
  document.body.append(toast);
  window.setTimeout(() => toast.remove(), SHOWN_MS);
  return toast;
}

/** A failed call's message as an error toast. */
export function diskError(error: unknown): HTMLElement {
  return diskToast(translateMessage(toMessage(error)), true);
}
