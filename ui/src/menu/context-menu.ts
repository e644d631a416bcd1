export interface MenuItem {
  label: string;
  hint?: string;
  /** Runs the same whether the item was taken with a key or a click. */
  run: () => void;
}

interface OpenMenu {
  element: HTMLElement;
  onClose?: () => void;
  detach: () => void;
  /** What had the focus when the menu opened: it has it again when the menu closes. */
  returnTo: HTMLElement | null;
}

let open: OpenMenu | null = null;
const EDGE = 4;

/** Whether a key asks for the focused item's menu: the Menu key or Shift+F10. */
export function isMenuKey(event: KeyboardEvent): boolean {
  if (event.key === "ContextMenu") return !event.ctrlKey && !event.altKey && !event.metaKey;
  return event.key === "F10" && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
}

// A menu key the page leaves alone reaches it again as a contextmenu event aimed at a corner of
// the focused element, where another item may lie. Once the focused item's own menu is opened for
// the key, that event is dropped until the key is let go.
let menuKeyTaken = false;

/** Claims a menu key for the focused item's menu: no other menu comes of it. */
export function takeMenuKey(event: KeyboardEvent): void {
  event.preventDefault();
  event.stopPropagation();
  menuKeyTaken = true;
}

if (typeof document !== "undefined") {
  document.addEventListener(
    "contextmenu",
    (event) => {
      if (!menuKeyTaken) return;
      menuKeyTaken = false;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    true,
  );
  document.addEventListener(
    "keyup",
    (event) => {
      if (event.key === "ContextMenu" || event.key === "F10") menuKeyTaken = false;
    },
    true,
  );
}

export function closeContextMenu(): void {
  const menu = open;
  if (!menu) return;
  open = null;
  menu.detach();
  const hadFocus = menu.element.contains(document.activeElement);
  menu.element.remove();
  const lost = hadFocus || !document.activeElement || document.activeElement === document.body;
  if (lost && menu.returnTo?.isConnected) menu.returnTo.focus({ preventScroll: true });
  menu.onClose?.();
}

function itemButton(item: MenuItem): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.setAttribute("role", "menuitem");
  const label = document.createElement("span");
  label.textContent = item.label;
  button.append(label);
  if (item.hint) {
    const hint = document.createElement("kbd");
    hint.textContent = item.hint;
    button.append(hint);
  }
  // The pointer's row is the keyboard's: one row is lit, and the arrows go on from it.
  button.addEventListener("pointermove", () => {
    if (document.activeElement !== button) button.focus({ preventScroll: true });
  });
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    closeContextMenu();
    item.run();
  });
  return button;
}

function place(menu: HTMLElement, x: number, y: number): void {
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  const left = Math.max(EDGE, Math.min(x, window.innerWidth - width - EDGE));
  const top = y + height + EDGE > window.innerHeight ? Math.max(EDGE, y - height) : y;
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

function moveFocus(menu: HTMLElement, step: number): void {
  const items = [...menu.querySelectorAll<HTMLButtonElement>("[role=menuitem]")];
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLButtonElement);
  const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  items[next].focus();
}

function watchForClose(menu: HTMLElement): () => void {
  const onPointer = (event: PointerEvent) => {
    if (!menu.contains(event.target as Node)) closeContextMenu();
  };
  const onKey = (event: KeyboardEvent) => {
    const steps: Record<string, number> = { ArrowDown: 1, ArrowUp: -1 };
    if (event.key === "Escape") closeContextMenu();
    else if (event.key in steps) moveFocus(menu, steps[event.key]);
    else return;
    event.preventDefault();
    event.stopPropagation();
  };
  const onBlur = () => closeContextMenu();
  document.addEventListener("pointerdown", onPointer, true);
  document.addEventListener("keydown", onKey, true);
  window.addEventListener("blur", onBlur);
  return () => {
    document.removeEventListener("pointerdown", onPointer, true);
    document.removeEventListener("keydown", onKey, true);
    window.removeEventListener("blur", onBlur);
  };
}

/** Where a menu opened by a key for `item` shows: below the start of its first line. */
export function menuPointOf(item: Element): { x: number; y: number } {
  const rect = item.getBoundingClientRect();
  return { x: rect.left + Math.min(24, rect.width / 2), y: Math.min(rect.bottom, rect.top + 28) };
}

/**
 * Shows a context menu at a viewport point; returns the menu element. When it closes, the focus
 * goes back to what had it before (or to `returnTo`), unless something else has taken it.
 */
export function openContextMenu(
  x: number,
  y: number,
  items: MenuItem[],
  onClose?: () => void,
  returnTo?: HTMLElement,
): HTMLElement {
  closeContextMenu();
  const active = document.activeElement;
  const before = active instanceof HTMLElement && active !== document.body ? active : null;
  const menu = document.createElement("div");
  menu.className = "ctx-menu";
  menu.setAttribute("role", "menu");
  menu.append(...items.map(itemButton));
  document.body.append(menu);
  place(menu, x, y);
  open = { element: menu, onClose, detach: watchForClose(menu), returnTo: returnTo ?? before };
  menu.querySelector<HTMLButtonElement>("[role=menuitem]")?.focus();
  return menu;
}
