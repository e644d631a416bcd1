import { currentLanguage, currentPlatform } from "../shared/i18n";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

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
  const text = new Intl.NumberFormat(language, {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(value);
  return `${text} ${UNITS[unit]}`;
}

export function formatNumber(value: number, language: string = currentLanguage()): string {
  return new Intl.NumberFormat(language).format(value);
}

export function formatPercent(part: number, whole: number, language: string = currentLanguage()): string {
  if (!(whole > 0)) return "—";
  return new Intl.NumberFormat(language, { style: "percent", maximumFractionDigits: 1 }).format(part / whole);
}

/** A Unix time in seconds as a medium date; empty for 0 or a missing time. */
export function formatDate(seconds: number | null | undefined, language: string = currentLanguage()): string {
  if (!seconds) return "";
  return new Intl.DateTimeFormat(language, { dateStyle: "medium" }).format(new Date(seconds * 1000));
}
