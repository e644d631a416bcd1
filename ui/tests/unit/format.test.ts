import { afterEach, describe, expect, it } from "vitest";
import { setPlatform } from "../../src/shared/i18n";
import { formatDate, formatNumber, formatPercent, formatSize } from "../../src/menu/format";

afterEach(() => setPlatform("macos"));

describe("formatSize", () => {
  it.each([
    ["windows", 0, "0 B"],
    ["windows", 1023, "1,023 B"],
    ["windows", 1000, "1,000 B"],
    ["windows", 1024, "1.0 KiB"],
    ["windows", 1536, "1.5 KiB"],
    ["windows", 102400, "100 KiB"],
    ["windows", 5 * 1024 ** 3, "5.0 GiB"],
    ["windows", 3 * 1024 ** 5, "3,072 TiB"],
    ["macos", 999, "999 B"],
    ["macos", 1000, "1.0 KB"],
    ["macos", 1024, "1.0 KB"],
    ["macos", 250_000_000, "250 MB"],
  ])("%s %d bytes", (platform, bytes, want) => {
    setPlatform(platform as string);
    expect(formatSize(bytes as number, "en")).toBe(want);
  });

  // The label names the base the figure was divided by: 5 GiB is 5.4 GB.
  it("labels powers of 1024 as binary units and powers of 1000 as decimal ones", () => {
    setPlatform("windows");
    expect(formatSize(5_368_709_120, "en")).toBe("5.0 GiB");
    setPlatform("macos");
    expect(formatSize(5_368_709_120, "en")).toBe("5.4 GB");
  });

  it("uses the language's number format", () => {
    setPlatform("windows");
    expect(formatSize(1536, "de")).toBe("1,5 KiB");
  });
});

describe("numbers, percentages and dates", () => {
  it("formats numbers in the language", () => {
    expect(formatNumber(1234567, "en")).toBe("1,234,567");
  });

  it.each([
    [1, 4, "25%"],
    [1, 3, "33.3%"],
    [5, 0, "—"],
    [5, -1, "—"],
  ])("%d of %d is %s", (part, whole, want) => {
    expect(formatPercent(part, whole, "en")).toBe(want);
  });

  it("writes a medium date, and nothing for no time", () => {
    expect(formatDate(1715947200, "en")).toBe("May 17, 2024");
    expect(formatDate(0, "en")).toBe("");
    expect(formatDate(undefined, "en")).toBe("");
  });
});
