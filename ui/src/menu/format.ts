import { currentLanguage, currentPlatform } from "../shared/i18n";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

// Building a formatter costs far more than using one, and lists format hundreds of cells a redraw.
const numberFormats = new Map<string, Intl.NumberFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function numberFormat(language: string, key: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const id = `${language}|${key}`;
  let format = numberFormats.get(id);
  if (!format) {
    format = new Intl.NumberFormat(language, options);
    numberFormats.set(id, format);
  }
  return format;
}

/** A byte count with its unit: base 1024 on Windows, 1000 elsewhere. */
export function formatSize(bytes: number, language: string = currentLanguage()): string {
  const base = currentPlatform() === "windows" ? 1024 : 1000;
  let value = bytes;
  let unit = 0;
  while (value >= base && unit < UNITS.length - 1) {
    value /= base;
    unit += 1;
  }
  const decimals = unit === 0 || value >= 100 ? 0 : 1;
  const text = numberFormat(language, `size${decimals}`, {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(value);
  return `${text} ${UNITS[unit]}`;
}

export function formatNumber(value: number, language: string = currentLanguage()): string {
  return numberFormat(language, "number", {}).format(value);
}

export function formatPercent(part: number, whole: number, language: string = currentLanguage()): string {
  if (!(whole > 0)) return "—";
  return numberFormat(language, "percent", { style: "percent", maximumFractionDigits: 1 }).format(part / whole);
}

/** A Unix time in seconds as a medium date; empty for 0 or a missing time. */
export function formatDate(seconds: number | null | undefined, language: string = currentLanguage()): string {
  if (!seconds) return "";
  let format = dateFormats.get(language);
  if (!format) {
    format = new Intl.DateTimeFormat(language, { dateStyle: "medium" });
    dateFormats.set(language, format);
  }
  return format.format(new Date(seconds * 1000));
}
