// Shares, signed sizes and other small formats of the Disk view.
import { currentLanguage } from "../../shared/i18n";
import { formatSize } from "../../menu/format";

/** part / total, or 0 when the total is not above 0 (an empty or unreadable place). */
export function share(part: number, total: number): number {
  if (!(total > 0) || !Number.isFinite(part)) return 0;
  return part / total;
}

export function percentText(fraction: number, language: string = currentLanguage()): string {
  const value = Number.isFinite(fraction) ? fraction : 0;
  return new Intl.NumberFormat(language, { style: "percent", maximumFractionDigits: 1 }).format(value);
}

/** A size change with its sign: "+", or the minus sign U+2212; nothing for 0. */
export function signedSize(change: number): string {
  if (change === 0) return formatSize(0);
  return (change > 0 ? "+" : "\u2212") + formatSize(Math.abs(change));
}

export function oneDecimal(value: number, language: string = currentLanguage()): string {
  return new Intl.NumberFormat(language, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);
}

/** A Unix time as a medium date with a short time. */
export function dateTime(seconds: number, language: string = currentLanguage()): string {
  return new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(new Date(seconds * 1000));
}

/**
 * Labels of scans, each told apart from the others: the date and time to the minute; for scans of
 * one minute, to the second; for scans of one second, with their totals.
 */
export function scanLabels(scans: { taken_at: number; total_size: number }[], language: string = currentLanguage()): string[] {
  const minutes = scans.map((scan) => dateTime(scan.taken_at, language));
  const seconds = new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "medium" });
  const clash = (labels: string[], at: number) => labels.some((label, other) => other !== at && label === labels[at]);
  const exact = minutes.map((label, at) => (clash(minutes, at) ? seconds.format(new Date(scans[at].taken_at * 1000)) : label));
  return exact.map((label, at) => (clash(exact, at) ? `${label} · ${formatSize(scans[at].total_size)}` : label));
}

export function easeOutCubic(t: number): number {
  return 1 - Math.pow(1 - t, 3);
}

export function easeInOutCubic(t: number): number {
  return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
}

export function reducedMotion(): boolean {
  return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

/** The last "/" segment of a display path, and the others joined with " › ". */
export function splitPath(path: string): { name: string; folder: string } {
  const parts = path.split("/").filter((part) => part !== "");
  return { name: parts.at(-1) ?? path, folder: parts.slice(0, -1).join(" › ") };
}
