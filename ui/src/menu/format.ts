import { currentLanguage, currentPlatform } from "../shared/i18n";

// Each base with the units that name its powers, so a label says which one was divided by.
const BINARY_UNITS = ["B", "KiB", "MiB", "GiB", "TiB"];
const DECIMAL_UNITS = ["B", "KB", "MB", "GB", "TB"];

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

/** A byte count with its unit: powers of 1024 named KiB, MiB, GiB (as df -h and du -h count) on
 * Windows, powers of 1000 named KB, MB, GB elsewhere. */
export function formatSize(bytes: number, language: string = currentLanguage()): string {
  const binary = currentPlatform() === "windows";
  const base = binary ? 1024 : 1000;
  const units = binary ? BINARY_UNITS : DECIMAL_UNITS;
  let value = bytes;
  let unit = 0;
  while (value >= base && unit < units.length - 1) {
    value /= base;
    unit += 1;
  }
  const decimals = unit === 0 || value >= 100 ? 0 : 1;
  const text = numberFormat(language, `size${decimals}`, {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(value);
  return `${text} ${units[unit]}`;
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
