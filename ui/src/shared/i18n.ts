import { IntlMessageFormat } from "intl-messageformat";
import { listen } from "./bridge";
import { BUILT_IN_CATALOGS, LOCALES, type Catalog } from "./catalogs";
import { writeStored } from "./storage";
import type { Message, Platform } from "./types";

let catalogs: Record<string, Catalog> = BUILT_IN_CATALOGS;
let platform: Platform = "macos";
let language = "en";
const formatters = new Map<string, IntlMessageFormat>();

/** Replaces the catalogs (tests use small ones). */
export function useCatalogs(replacement: Record<string, Catalog>): void {
  catalogs = replacement;
  formatters.clear();
}

export function setPlatform(name: string): void {
  platform = name === "windows" ? "windows" : "macos";
}

export function currentPlatform(): Platform {
  return platform;
}

/** The key of a text that exists only in platform forms ("disk.reveal" -> "disk.reveal.windows"). */
export function platformKey(key: string, forPlatform: Platform = platform): string {
  return `${key}.${forPlatform}`;
}

function primaryPart(tag: string): string {
  return tag.split("-")[0];
}

/** The catalog code for a language tag: exact code, else same primary language, else "en". */
export function matchLanguage(tag: string | null | undefined): string {
  if (!tag) return "en";
  if (LOCALES.some((locale) => locale.code === tag)) return tag;
  const primary = primaryPart(tag);
  const found = LOCALES.find((locale) => primaryPart(locale.code) === primary);
  return found ? found.code : "en";
}

export function selectLanguage(code: string): void {
  language = LOCALES.some((locale) => locale.code === code) ? code : "en";
  if (typeof document !== "undefined") document.documentElement.lang = language;
}

export function currentLanguage(): string {
  return language;
}

const LANGUAGE_KEY = "brisklet.language";

/** Tells the program's other open windows that the language is now `code`. */
export function announceLanguage(code: string): void {
  writeStored(LANGUAGE_KEY, code);
}

/**
 * After another window of the program changed the language: selects it and calls `redraw`. The
 * shell's "language-changed" event reaches every window, hidden ones too; the storage event is the
 * pages' own word for it.
 */
export function onLanguageChange(redraw: () => void): void {
  const follow = (value: unknown) => {
    if (typeof value !== "string" || !value) return;
    const code = matchLanguage(value);
    if (code === language) return;
    selectLanguage(code);
    redraw();
  };
  globalThis.addEventListener?.("storage", (event: StorageEvent) => {
    if (event.key === LANGUAGE_KEY) follow(event.newValue);
  });
  void listen("language-changed", follow).catch(() => {});
}

function lookup(key: string): string | undefined {
  return catalogs[language]?.[key] ?? catalogs.en?.[key];
}

function findText(key: string): string | undefined {
  if (platform === "windows") {
    const variant = lookup(`${key}.windows`);
    if (variant !== undefined) return variant;
  }
  return lookup(key);
}

function formatter(text: string): IntlMessageFormat {
  const cacheKey = `${language}\u0000${text}`;
  let found = formatters.get(cacheKey);
  if (!found) {
    found = new IntlMessageFormat(text, language, undefined, { ignoreTag: true });
    formatters.set(cacheKey, found);
  }
  return found;
}

/** The text of a key in the current language, formatted; the key itself when no catalog has it. */
export function translate(key: string, params: Record<string, unknown> = {}): string {
  const text = findText(key);
  if (text === undefined) return key;
  try {
    return String(formatter(text).format(params as Record<string, string | number>));
  } catch {
    return text;
  }
}

// System texts end in "(os error N)" (Linux errno values); these have a sentence of their own.
const OS_ERRORS: Record<string, string> = {
  "1": "error.os.not_permitted",
  "2": "error.os.not_found",
  "5": "error.os.io",
  "13": "error.os.denied",
  "28": "error.os.no_space",
  "30": "error.os.read_only",
  "110": "error.os.timed_out",
  "122": "error.os.quota",
};
const OS_ERROR = /\s*\(os error (\d+)\)$/;

/**
 * The detail with the sentence for its system error, if it has one, put first and the system's
 * text after it in brackets (inside a bracket already, without a second one). The system's text
 * is in English: in any other language it is left out, and a detail with no sentence of its own
 * is left out whole (answering null).
 */
function explained(detail: unknown, inBrackets: boolean): unknown {
  if (typeof detail !== "string") return detail;
  const english = primaryPart(language) === "en";
  const found = OS_ERROR.exec(detail);
  const key = found ? OS_ERRORS[found[1]] : undefined;
  if (!found || !key || findText(key) === undefined) return english ? detail : null;
  const sentence = translate(key);
  const text = detail.slice(0, found.index);
  if (!text || !english) return sentence;
  // No space after a full stop of the ideographic scripts.
  const gap = sentence.endsWith("。") ? "" : " ";
  return inBrackets ? `${sentence}${gap}${text}` : `${sentence}${gap}(${text})`;
}

// "{detail}" with what introduces it: a colon before it, or the brackets around it.
const DETAIL_PLACE = /(?:[:：]\s*|\s*[(（])\{detail\}[)）]?/;

/** The key's text formatted without its detail, nor what introduced the detail. */
function withoutDetail(key: string, params: Record<string, unknown>): string {
  const text = findText(key);
  if (text === undefined) return key;
  const shortened = text.replace(DETAIL_PLACE, "").replace("{detail}", "");
  try {
    return String(formatter(shortened).format(params as Record<string, string | number>));
  } catch {
    return shortened;
  }
}

/** Whether the key's text opens a bracket just before its detail. */
function detailInBrackets(key: string): boolean {
  const text = findText(key) ?? "";
  const at = text.indexOf("{detail}");
  return at > 0 && (text[at - 1] === "(" || text[at - 1] === "（");
}

/** The message's text; a system error in its detail is told in the language first. */
export function translateMessage(message: Message): string {
  const params = message.params ?? {};
  if (!("detail" in params)) return translate(message.key, params);
  const detail = explained(params.detail, detailInBrackets(message.key));
  if (detail === null) return withoutDetail(message.key, params);
  return translate(message.key, { ...params, detail });
}
