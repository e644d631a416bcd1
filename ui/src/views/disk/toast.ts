// The Disk view's toasts: one at a time, each gone after 5 seconds.
import { toastElement, type ToastText } from "../../main/widgets";
import { toMessage } from "../../shared/errors";
import { translateMessage } from "../../shared/i18n";
import { isolatedName } from "../../shared/names";

const SHOWN_MS = 5000;

export function diskToast(text: ToastText, error = false): HTMLElement {
  for (const other of document.querySelectorAll(".toast")) other.remove();
  const toast = toastElement(text, error ? "toast toast-error" : "toast");
  toast.setAttribute("role", error ? "alert" : "status");
  document.body.append(toast);
  window.setTimeout(() => toast.remove(), SHOWN_MS);
  return toast;
}

/** A failed call's message as an error toast; the names and paths in it (a kept copy's too) are shown as they are.
 * With `name`, the item's own name stands for its path, as the toasts of a done action say it. */
export function diskError(error: unknown, name?: string): HTMLElement {
  const message = toMessage(error);
  const params = { ...message.params };
  if (name !== undefined && typeof params.path === "string") params.path = name;
  for (const key of ["path", "name", "kept"]) if (typeof params[key] === "string") params[key] = isolatedName(params[key] as string);
  return diskToast(() => translateMessage({ ...message, params }), true);
}
