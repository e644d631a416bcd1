export interface MenuItem {
  label: string;
  hint?: string;
  /** `keyboard`: the item was taken with a key, not a click. */
  run: (keyboard: boolean) => void;
}

interface OpenMenu {
  element: HTMLElement;
  onClose?: () => void;
  detach: () => void;
}

let open: OpenMenu | null = null;
const EDGE = 4;

export function closeContextMenu(): void {
  const menu = open;
  if (!menu) return;
  open = null;
  menu.detach();
  menu.element.remove();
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
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    closeContextMenu();
    // A button's click from Enter or Space counts no presses.
    item.run(event.detail === 0);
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

/** Shows a context menu at a viewport point; returns the menu element. */
export function openContextMenu(x: number, y: number, items: MenuItem[], onClose?: () => void): HTMLElement {
  closeContextMenu();
  const menu = document.createElement("div");
  menu.className = "ctx-menu";
  menu.setAttribute("role", "menu");
  menu.append(...items.map(itemButton));
  document.body.append(menu);
  place(menu, x, y);
  open = { element: menu, onClose, detach: watchForClose(menu) };
  menu.querySelector<HTMLButtonElement>("[role=menuitem]")?.focus();
  return menu;
}
