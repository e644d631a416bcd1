// The Disk view's toasts: one at a time, each gone after 5 seconds.
import { element } from "../../main/widgets";

const SHOWN_MS = 5000;
let current: { element: HTMLElement; timer: number } | null = null;

export function diskToast(text: string, error = false): HTMLElement {
  if (current) {
    window.clearTimeout(current.timer);
    current.element.remove();
  }
  for (const other of document.querySelectorAll(".toast")) other.remove();
  const toast = element("div", error ? "toast toast-error" : "toast", text);
  toast.setAttribute("role", error ? "alert" : "status");
  document.body.append(toast);
  const shown = { element: toast, timer: 0 };
  shown.timer = window.setTimeout(() => {
    toast.remove();
    if (current === shown) current = null;
  }, SHOWN_MS);
  current = shown;
  return toast;
}
