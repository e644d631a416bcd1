// The four locale catalogs, read at build time from the files the native side embeds too.

export type Catalog = Record<string, string>;

export interface Locale {
  code: string;
  label: string;
}

/** Catalog codes with the names the language picker shows, in matching order. */
export const LOCALES: readonly Locale[] = [
  { code: "en", label: "English" },
  { code: "zh-CN", label: "简体中文" },
  { code: "ja", label: "日本語" },
  { code: "ko", label: "한국어" },
];

const files = import.meta.glob<Catalog>("@locales/*.json", { eager: true, import: "default" });

function catalogFor(code: string): Catalog {
  const suffix = `/${code}.json`;
  const found = Object.keys(files).find((path) => path.endsWith(suffix));
  return found ? files[found] : {};
}

export const BUILT_IN_CATALOGS: Record<string, Catalog> = Object.fromEntries(
  LOCALES.map((locale) => [locale.code, catalogFor(locale.code)]),
);
