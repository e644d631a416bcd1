import { currentLanguage } from "../../shared/i18n";
import { isolatedName, nameElement, visibleName } from "../../shared/names";

/** A ling as pages and events see it. */
export interface LingSummary {
  id: string;
  name: Record<string, string>;
  thumb: string;
}

/** The name for the UI language, its base language, English, the first one given, else the id. */
export function displayName(ling: { id: string; name?: Record<string, string> | null }, language = currentLanguage()): string {
  const names = ling.name && typeof ling.name === "object" ? ling.name : {};
  const base = language.split("-")[0];
  for (const tag of [language, base, "en"]) {
    if (Object.hasOwn(names, tag)) return names[tag];
  }
  const first = Object.values(names)[0];
  return first ?? ling.id;
}

/** The ling's name as a text of its own (a card, a picture's label): its hidden characters visible. */
export function shownLingName(ling: { id: string; name?: Record<string, string> | null }): string {
  return visibleName(displayName(ling));
}

/** The ling's name inside one of our sentences (a toast, a dialog, a button): visible and isolated. */
export function lingNameInText(ling: { id: string; name?: Record<string, string> | null }): string {
  return isolatedName(displayName(ling));
}

/** The ling's name as an element of its own, isolated from what stands around it. */
export function lingNameElement(ling: { id: string; name?: Record<string, string> | null }, className: string): HTMLElement {
  const shown = nameElement(displayName(ling));
  shown.className = className;
  return shown;
}
