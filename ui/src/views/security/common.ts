// What the security panes share: process and browser names, switches, tags and the error line.
import { isolatedName, nameElement } from "../../shared/names";
import "./security.css";
import { currentLanguage, toMessage, translate, translateMessage } from "../../shared";
import { button, element } from "../../main/widgets";

export interface ProcessInfo {
  pid: number;
  name: string;
  path: string | null;
  mine: boolean;
  system: boolean;
  started: number;
}

/** The name of a row's process: its info's name, else its process name, else "Unknown program". */
export function processName(row: { info: ProcessInfo | null; process: string | null }): string {
  return row.info?.name || row.process || translate("ports.unknown_process");
}

/** The process name as it stands inside our sentences: isolated, its controls visible (our own text for none). */
export function shownProcessName(row: { info: ProcessInfo | null; process: string | null }): string {
  const name = row.info?.name || row.process;
  return name ? isolatedName(name) : translate("ports.unknown_process");
}

/** An element holding a name from outside in a `<bdi>`, then our own words after it. */
export function nameLine<K extends keyof HTMLElementTagNameMap>(
  tagName: K,
  className: string | undefined,
  name: string,
  after = "",
): HTMLElementTagNameMap[K] {
  const line = element(tagName, className);
  line.append(nameElement(name));
  if (after) line.append(document.createTextNode(after));
  return line;
}

/** The process's name as a line of its own (our text when it has none), with our words after it. */
export function processNameLine<K extends keyof HTMLElementTagNameMap>(
  tagName: K,
  className: string,
  row: { info: ProcessInfo | null; process: string | null },
  after = "",
): HTMLElementTagNameMap[K] {
  const name = row.info?.name || row.process;
  if (name) return nameLine(tagName, className, name, after);
  return element(tagName, className, translate("ports.unknown_process") + after);
}

/** The translation of a key, or null when no catalog has it. */
export function translated(key: string): string | null {
  const text = translate(key);
  return text === key ? null : text;
}

const BROWSER_NAMES: Record<string, string> = {
  chrome: "Chrome",
  chrome_beta: "Chrome Beta",
  chrome_dev: "Chrome Dev",
  chrome_canary: "Chrome Canary",
  edge: "Edge",
  edge_beta: "Edge Beta",
  edge_dev: "Edge Dev",
  edge_canary: "Edge Canary",
  firefox: "Firefox",
  librewolf: "LibreWolf",
  brave: "Brave",
  arc: "Arc",
  vivaldi: "Vivaldi",
  opera: "Opera",
  opera_gx: "Opera GX",
  yandex: "Yandex",
  thorium: "Thorium",
  chromium: "Chromium",
  waterfox: "Waterfox",
  zen: "Zen",
};

export function browserName(id: string): string {
  return translated(`browser.${id}`) ?? (Object.hasOwn(BROWSER_NAMES, id) ? BROWSER_NAMES[id] : id);
}

/** A Unix time as a medium date with a short time, in the UI language. */
export function formatDateTime(seconds: number): string {
  return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: "medium", timeStyle: "short" }).format(
    new Date(seconds * 1000),
  );
}

/** The text of a failure. */
/** A failure's text; the name it carries (a process, an entry, an extension) stands isolated, made visible. */
export function errorText(error: unknown): string {
  const message = toMessage(error);
  const name = message.params?.name;
  if (typeof name !== "string") return translateMessage(message);
  return translateMessage({ ...message, params: { ...message.params, name: isolatedName(name) } });
}

export function errorLine(error: unknown): HTMLElement {
  const line = element("p", "pane-error", errorText(error));
  line.setAttribute("role", "alert");
  return line;
}

/** A labelled switch; `onChange` gets the new state. */
export function switchControl(label: string, checked: boolean, onChange: (on: boolean) => void): HTMLLabelElement {
  const row = element("label", "switch-row");
  const input = element("input", "switch");
  input.type = "checkbox";
  input.setAttribute("role", "switch");
  input.checked = checked;
  input.addEventListener("change", () => onChange(input.checked));
  row.append(element("span", "switch-text", label), input);
  return row;
}

export function toolbarButton(label: string, onClick: () => void): HTMLButtonElement {
  return button(label, "secondary", onClick);
}

/** A small labelled tag; `tone` picks its colours. */
export function tag(text: string, tone = "plain"): HTMLSpanElement {
  return element("span", `tag tone-${tone}`, text);
}

/** A list reply as an array (anything else reads as empty). */
export function listOf<T>(reply: unknown): T[] {
  return Array.isArray(reply) ? (reply as T[]) : [];
}

/** Waits, through the window's timers (which tests can drive). */
export function wait(ms: number): Promise<void> {
  return new Promise((resolve) => window.setTimeout(resolve, ms));
}
