import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../../src/shared/i18n";
import { crashText } from "../../src/main/settings/about";
import { outsideConsentRegion } from "../../src/main/settings/consent";
import { SITE_ROOT, siteUrl } from "../../src/main/settings/site";

afterEach(() => selectLanguage("en"));

describe("siteUrl", () => {
  it.each([
    ["en", "faq", "/faq"],
    ["en", "privacy", "/privacy"],
    ["ja", "faq", "/ja/faq"],
    ["ja", "support", "/ja/support"],
    ["ja", "privacy", "/privacy"],
    ["ko", "terms", "/terms"],
    ["ko", "faq", "/ko/faq"],
    ["zh-CN", "support", "/zh/support"],
    ["zh-CN", "privacy", "/zh/privacy"],
    ["zh-CN", "terms", "/zh/terms"],
  ] as const)("%s %s", (language, page, path) => {
    selectLanguage(language);
    expect(siteUrl(page)).toBe(SITE_ROOT + path);
  });

  it("is an https address under one root", () => {
    expect(SITE_ROOT).toMatch(/^https:\/\/[a-z0-9.-]+$/);
  });
});

describe("outsideConsentRegion", () => {
  it.each([
    ["Europe/Berlin", ["en-US"], false],
    ["Europe/London", [], false],
    ["Atlantic/Canary", ["es-ES"], false],
    ["Atlantic/Reykjavik", ["en-US"], false],
    ["Atlantic/Bermuda", ["en-US"], true],
    ["America/Chicago", ["en-US"], true],
    ["Asia/Tokyo", ["fr-FR"], false],
    ["Asia/Tokyo", ["de_CH"], false],
    ["Asia/Tokyo", ["en-gb"], false],
    ["Asia/Tokyo", ["ja-JP", "fr-FR"], true],
    ["Asia/Tokyo", ["zh-Hant-TW"], true],
    // The first two-letter part after the language decides, even when a later one is in the region.
    ["Asia/Tokyo", ["sr-Latn-RS-DE"], true],
    ["Asia/Tokyo", ["fr"], true],
    ["Asia/Tokyo", [], true],
    ["", [], true],
  ])("%s %j gives %s", (zone, languages, want) => {
    expect(outsideConsentRegion(() => zone, () => languages)).toBe(want);
  });

  it("answers false when the system cannot be asked", () => {
    const failing = () => {
      throw new Error("no time zone");
    };
    expect(outsideConsentRegion(failing, () => ["en-US"])).toBe(false);
  });
});

describe("crashText", () => {
  it("writes one line per record in UTC, cut to the minute", () => {
    const records = [
      { time: 1714000000, version: "0.3.0", channel: "official", os: "windows-11", thread: "main", at: "app/src/tray:120:9" },
      { time: 0, version: "0.2.9", channel: "beta", os: "windows-10", thread: "unnamed", at: "core/src/host:7:1" },
    ];
    expect(crashText(records)).toBe(
      "2024-04-24 23:06 UTC · 0.3.0 · official · windows-11 · main · app/src/tray:120:9\n" +
        "1970-01-01 00:00 UTC · 0.2.9 · beta · windows-10 · unnamed · core/src/host:7:1",
    );
  });
});
