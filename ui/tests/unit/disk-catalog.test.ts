// Every text the Disk view asks for exists in all four catalogs.
import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { PLACE_COLOURS, KIND_COLOURS } from "../../src/views/disk/map-model";

const ui = resolve(import.meta.dirname, "../..");
const catalogs = Object.fromEntries(
  ["en", "ja", "ko", "zh-CN"].map((code) => [code, JSON.parse(readFileSync(resolve(ui, "locales", `${code}.json`), "utf8"))]),
) as Record<string, Record<string, string>>;

function sources(): string {
  const folder = resolve(ui, "src/views/disk");
  const files = [resolve(ui, "src/views/disk.ts"), ...readdirSync(folder).filter((f) => f.endsWith(".ts")).map((f) => resolve(folder, f))];
  return files.map((file) => readFileSync(file, "utf8")).join("\n");
}

function usedKeys(): string[] {
  const text = sources();
  const literal = [...text.matchAll(/"((?:disk|files|map|changes|fast|menu|error|permission)\.[a-z_.]+[a-z_])"/g)].map((m) => m[1]);
  const composed = [
    ...["chart", "map", "large", "duplicates"].map((s) => `disk.section.${s}`),
    ...["roomy", "snug", "full"].map((m) => `disk.mood.${m}`),
    "disk.target.startup_disk",
    "disk.target.home",
    ...Object.keys(PLACE_COLOURS).map((k) => `map.place.${k}`),
    ...Object.keys(KIND_COLOURS).map((k) => `map.type.${k}`),
    ...["swap", "dump", "hibernation", "page", "ntfs"].map((t) => `files.system.${t}`),
    ...["fast.scan.chip", "fast.search.chip", "fast.waiting", "fast.scan.offer", "error.elevated.declined", "error.elevated.failed"],
  ];
  return [...new Set([...literal, ...composed])].filter((key) => !key.startsWith("disk.usage") && key !== "map.colourBy");
}

describe("Disk view catalog texts", () => {
  it("has every key it uses in every catalog", () => {
    const keys = usedKeys();
    expect(keys.length).toBeGreaterThan(80);
    for (const [code, catalog] of Object.entries(catalogs)) {
      expect([code, keys.filter((key) => !(key in catalog))]).toEqual([code, []]);
    }
  });

  it("keeps the families of the Disk tab the same in every catalog", () => {
    const family = (catalog: Record<string, string>) =>
      Object.keys(catalog).filter((key) => /^(disk|files|map|changes|fast|menu)\./.test(key));
    for (const code of ["ja", "ko", "zh-CN"]) expect([code, family(catalogs[code])]).toEqual([code, family(catalogs.en)]);
  });

  it("names a place alike on the Disk and Search views, in every catalog", () => {
    for (const [code, catalog] of Object.entries(catalogs)) {
      expect([code, catalog["search.scope.home"]]).toEqual([code, catalog["disk.target.home"]]);
    }
  });
});
