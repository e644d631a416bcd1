// Keeping the keyboard's place across a redraw that replaces the controls a person was using.

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

/** What tells a control apart across a redraw: its module, tag, data attributes, name and text. */
export function controlSignature(control: Element): string {
  const owner = control.closest<HTMLElement>("[data-module]")?.dataset.module ?? "";
  const data = Object.entries((control as HTMLElement).dataset ?? {})
    .map(([key, value]) => `${key}=${value}`)
    .sort()
    .join(",");
  const kind = control instanceof HTMLInputElement ? control.type : "";
  const text = (control.textContent ?? "").trim().slice(0, 200);
  return [owner, control.tagName, kind, data, control.getAttribute("aria-label") ?? "", text].join("|");
}

function offered(control: HTMLElement): boolean {
  if ((control as HTMLButtonElement).disabled) return false;
  return control.getClientRects().length > 0;
}

/**
 * The control that takes over from `used` when its redraw changed it: the one marked with the same
 * `data-twin` (a Cancel that became "Scan again", a chip that became the line saying it is done).
 */
function twinOf(root: HTMLElement, used: HTMLElement): HTMLElement | undefined {
  const twin = used.dataset.twin;
  if (!twin) return undefined;
  return [...root.querySelectorAll<HTMLElement>("[data-twin]")].find(
    (control) => control.dataset.twin === twin && offered(control),
  );
}

/** Gives the focus to the first control `root` offers; answers whether there was one. */
export function focusFirstControl(root: ParentNode): boolean {
  const first = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].find(offered);
  first?.focus();
  return first !== undefined;
}

/**
 * Runs `draw`, which may replace what is inside `root`. When the focus was inside `root` and the
 * redraw left it nowhere, it goes to the control standing where the used one stood, else to its
 * twin, else to the first thing `root` now offers; its ring shows when the used one's did.
 */
export function keepingFocus(root: HTMLElement, draw: () => void): void {
  const active = document.activeElement;
  const used = active instanceof HTMLElement && root.contains(active) ? active : null;
  const signature = used ? controlSignature(used) : "";
  // A ring shown on the control used shows on the one that takes its place.
  const ring = used?.matches(":focus-visible") ?? false;
  draw();
  if (!used) return;
  const now = document.activeElement;
  if (now && now !== document.body) return;
  const controls = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(offered);
  const again =
    controls.find((control) => controlSignature(control) === signature) ?? twinOf(root, used) ?? controls[0];
  again?.focus({ focusVisible: ring } as FocusOptions);
}

/**
 * Tab from the page's last control goes on to its first, and Shift+Tab from the first to the
 * last: the page is all its window holds, and a focus that left it would show nowhere. A modal
 * dialog keeps its own order.
 */
export function keepTabInPage(doc: Document = document): void {
  doc.addEventListener("keydown", (event) => {
    if (event.key !== "Tab" || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
    if (doc.querySelector("dialog[open]")) return;
    const controls = [...doc.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
      (control) => control.tabIndex >= 0 && !control.closest("[inert]") && offered(control),
    );
    const active = doc.activeElement;
    const from = event.shiftKey ? controls[0] : controls.at(-1);
    const to = event.shiftKey ? controls.at(-1) : controls[0];
    if (!from || !to || active !== from) return;
    event.preventDefault();
    to.focus();
  });
}
