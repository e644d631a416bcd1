import { currentLanguage } from "../../shared/i18n";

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
