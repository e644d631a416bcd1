// Small widgets the main page and its views share: info bubble, toast, confirmation, error banner.
import { toMessage } from "../shared/errors";
import { translate, translateMessage } from "../shared/i18n";
import type { Message } from "../shared/types";

export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

/** A plain button that runs `run` when clicked. */
export function button(text: string, className: string, run: () => void): HTMLButtonElement {
  const made = element("button", className, text);
  made.type = "button";
  made.addEventListener("click", run);
  return made;
}

// ---- information bubble -------------------------------------------------------------------

const BUBBLE_GAP = 6;
const BUBBLE_EDGE = 8;
let bubble: HTMLDivElement | null = null;
let bubbleOwner: HTMLElement | null = null;
let bubbleCheck: number | undefined;

function sharedBubble(): HTMLDivElement {
  if (bubble) return bubble;
  bubble = element("div", "info-bubble");
  bubble.id = "info-bubble";
  bubble.setAttribute("role", "tooltip");
  bubble.hidden = true;
  document.body.append(bubble);
  window.addEventListener("scroll", hideBubble, true);
  return bubble;
}

function placeBubble(shown: HTMLDivElement, owner: HTMLElement): void {
  const anchor = owner.getBoundingClientRect();
  const width = shown.offsetWidth;
  const height = shown.offsetHeight;
  const centred = anchor.left + anchor.width / 2 - width / 2;
  const left = Math.max(BUBBLE_EDGE, Math.min(centred, window.innerWidth - width - BUBBLE_EDGE));
  const below = anchor.bottom + BUBBLE_GAP;
  const fitsBelow = below + height < window.innerHeight - BUBBLE_EDGE;
  shown.style.left = `${left}px`;
  shown.style.top = `${fitsBelow ? below : anchor.top - BUBBLE_GAP - height}px`;
}

/** How often a shown bubble looks whether its button is still there. */
export const BUBBLE_CHECK_MS = 250;

function ownerGone(owner: HTMLElement): boolean {
  return !owner.isConnected || owner.getClientRects().length === 0;
}

function showBubble(owner: HTMLElement): void {
  const shown = sharedBubble();
  shown.textContent = owner.dataset.tip ?? "";
  shown.hidden = false;
  bubbleOwner = owner;
  placeBubble(shown, owner);
  window.clearInterval(bubbleCheck);
  bubbleCheck = window.setInterval(() => {
    if (bubbleOwner && ownerGone(bubbleOwner)) hideBubble();
  }, BUBBLE_CHECK_MS);
}

function hideBubble(): void {
  window.clearInterval(bubbleCheck);
  bubbleCheck = undefined;
  bubbleOwner = null;
  if (bubble) bubble.hidden = true;
}

/** A small "i" button whose bubble holds the text. */
export function infoButton(text: string): HTMLButtonElement {
  const button = element("button", "info", "i");
  button.type = "button";
  button.setAttribute("aria-label", text);
  button.dataset.tip = text;
  button.addEventListener("pointerenter", () => showBubble(button));
  button.addEventListener("focus", () => showBubble(button));
  button.addEventListener("pointerleave", hideBubble);
  button.addEventListener("blur", hideBubble);
  button.addEventListener("click", () => {
    if (bubbleOwner === button && bubble && !bubble.hidden) hideBubble();
    else showBubble(button);
  });
  return button;
}

/** How long the pointer rests on a row's name before its tip shows, as the system's tips wait. */
export const ROW_TIP_DELAY_MS = 600;

/**
 * A tip of a row's part, in the page's own bubble in place of the system's tooltip: it goes when
 * the pointer or the focus leaves, and with its row when a redraw takes that away, where the
 * system's stays until the pointer moves.
 */
export function rowTip(owner: HTMLElement, text: string): void {
  owner.dataset.tip = text;
  let waiting: number | undefined;
  const leave = () => {
    window.clearTimeout(waiting);
    if (bubbleOwner === owner) hideBubble();
  };
  owner.addEventListener("pointerenter", () => {
    window.clearTimeout(waiting);
    waiting = window.setTimeout(() => {
      if (!ownerGone(owner)) showBubble(owner);
    }, ROW_TIP_DELAY_MS);
  });
  owner.addEventListener("pointerleave", leave);
  owner.addEventListener("pointerdown", leave);
}

// ---- toast -----------------------------------------------------------------------------------

/** A toast's text: fixed, or written afresh in the current language. */
export type ToastText = string | (() => string);

const toastTexts = new WeakMap<Element, () => string>();

/** A toast element with its text; one given as a function is written again on a language change. */
export function toastElement(text: ToastText, className: string): HTMLDivElement {
  const toast = element("div", className, typeof text === "string" ? text : text());
  if (typeof text !== "string") toastTexts.set(toast, text);
  return toast;
}

/** Rewrites the toasts shown in the current language; one with a fixed text goes. */
export function retranslateToasts(): void {
  for (const toast of document.querySelectorAll(".toast")) {
    const write = toastTexts.get(toast);
    if (write) toast.textContent = write();
    else toast.remove();
  }
}

/**
 * A transient status message; it replaces any toast shown. `failure` gives it the error style; a
 * `detail` (a network tool's own line, say) is its hover text.
 */
export function showToast(text: ToastText, failure = false, detail: string | null = null): void {
  for (const old of document.querySelectorAll(".toast")) old.remove();
  const toast = toastElement(text, failure ? "toast error" : "toast");
  if (detail) toast.title = detail;
  toast.setAttribute("role", "status");
  document.body.append(toast);
  window.setTimeout(() => toast.remove(), 5000);
}

// ---- confirmation ----------------------------------------------------------------------------

/** Asks the user to confirm a destructive step. */
export function confirmDialog(title: string, body: string, confirmLabel: string): Promise<boolean> {
  const dialog = element("dialog", "confirm");
  const heading = element("h2", undefined, title);
  const text = element("p", "muted", body);
  const buttons = element("div", "dialog-buttons");
  const cancel = element("button", "secondary", translate("action.cancel"));
  const confirm = element("button", "primary danger-fill", confirmLabel);
  cancel.type = confirm.type = "button";
  buttons.append(cancel, confirm);
  dialog.append(heading, text, buttons);
  document.body.append(dialog);

  return new Promise((resolve) => {
    const answer = (value: boolean) => {
      dialog.close();
      dialog.remove();
      resolve(value);
    };
    cancel.addEventListener("click", () => answer(false));
    confirm.addEventListener("click", () => answer(true));
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      answer(false);
    });
    dialog.showModal();
    cancel.focus();
  });
}

// ---- error banner ----------------------------------------------------------------------------

function banner(): HTMLElement | null {
  return document.getElementById("error-banner");
}

let bannerMessage: Message | null = null;

/** Shows an error, translated, in the banner; it stays until a settings change succeeds. */
export function showError(error: unknown): void {
  const shown = banner();
  if (!shown) return;
  bannerMessage = toMessage(error);
  shown.textContent = translateMessage(bannerMessage);
  shown.hidden = false;
}

/** Writes the banner's error again in the current language. */
export function retranslateError(): void {
  const shown = banner();
  if (shown && bannerMessage) shown.textContent = translateMessage(bannerMessage);
}

export function hideError(): void {
  const shown = banner();
  if (shown) shown.hidden = true;
}
