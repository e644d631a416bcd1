import { IntlMessageFormat } from "intl-messageformat";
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

/** After another window of the program announced a language: selects it and calls `redraw`. */
export function onLanguageChange(redraw: () => void): void {
  globalThis.addEventListener?.("storage", (event: StorageEvent) => {
    if (event.key !== LANGUAGE_KEY || !event.newValue) return;
    const code = matchLanguage(event.newValue);
    if (code === language) return;
    selectLanguage(code);
    redraw();
  });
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

export function translateMessage(message: Message): string {
  return translate(message.key, message.params ?? {});
}
