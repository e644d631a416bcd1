// Whether the system's time zone and language place the user outside the consent region, where
// the usage statistics start switched on at the first start.

const REGION_COUNTRIES = new Set(
  "AT BE BG HR CY CZ DK EE FI FR DE GR HU IE IT LV LT LU MT NL PL PT RO SK SI ES SE IS LI NO GB CH".split(" "),
);

const REGION_ZONES = new Set([
  "Atlantic/Canary",
  "Atlantic/Madeira",
  "Atlantic/Azores",
  "Atlantic/Reykjavik",
  "Atlantic/Faroe",
]);

function zoneInRegion(zone: string): boolean {
  return zone.startsWith("Europe/") || REGION_ZONES.has(zone);
}

function languageInRegion(tag: string | undefined): boolean {
  if (!tag) return false;
  const region = tag
    .split(/[-_]/)
    .slice(1)
    .find((part) => /^[A-Za-z]{2}$/.test(part));
  return region !== undefined && REGION_COUNTRIES.has(region.toUpperCase());
}

function systemZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
}

function systemLanguages(): readonly string[] {
  return globalThis.navigator?.languages ?? [];
}

/** True outside the region; false inside it and whenever the test itself fails. */
export function outsideConsentRegion(
  zone: () => string = systemZone,
  languages: () => readonly string[] = systemLanguages,
): boolean {
  try {
    if (zoneInRegion(zone())) return false;
    return !languageInRegion(languages()[0]);
  } catch {
    return false;
  }
}
