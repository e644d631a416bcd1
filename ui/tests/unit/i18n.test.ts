import { afterEach, describe, expect, it } from "vitest";
import {
  currentLanguage,
  matchLanguage,
  platformKey,
  selectLanguage,
  setPlatform,
  translate,
  translateMessage,
  useCatalogs,
} from "../../src/shared/i18n";

const CATALOGS = {
  en: {
    greet: "Hello, {name}",
    files: "{count, plural, one {# file} other {# files}}",
    items: "{count, number} items",
    "menu.open": "Open",
    "menu.open.windows": "Open with Windows",
    "disk.reveal.windows": "Show in Explorer",
    "disk.reveal.macos": "Show in Finder",
    "only.en": "Only in English",
    broken: "Unclosed {name",
    quoted: "Brisklet {version} is out: see what's new",
  },
  "zh-CN": {
    greet: "你好，{name}",
    files: "{count} 个文件",
    "menu.open": "打开",
  },
  ja: {},
  ko: {},
};

afterEach(() => {
  setPlatform("macos");
  selectLanguage("en");
});

describe("translate", () => {
  useCatalogs(CATALOGS);

  const cases: { platform: string; language: string; key: string; params?: Record<string, unknown>; want: string }[] = [
    { platform: "macos", language: "en", key: "greet", params: { name: "Ann" }, want: "Hello, Ann" },
    { platform: "macos", language: "zh-CN", key: "greet", params: { name: "Ann" }, want: "你好，Ann" },
    { platform: "macos", language: "zh-CN", key: "only.en", want: "Only in English" },
    { platform: "macos", language: "en", key: "no.such.key", want: "no.such.key" },
    { platform: "macos", language: "en", key: "files", params: { count: 1 }, want: "1 file" },
    { platform: "macos", language: "en", key: "files", params: { count: 1200 }, want: "1,200 files" },
    { platform: "macos", language: "en", key: "items", params: { count: 12345 }, want: "12,345 items" },
    { platform: "macos", language: "en", key: "quoted", params: { version: "1.2" }, want: "Brisklet 1.2 is out: see what's new" },
    // A text that needs a parameter the call did not give, or that does not parse, shows raw.
    { platform: "macos", language: "en", key: "greet", want: "Hello, {name}" },
    { platform: "macos", language: "en", key: "broken", params: { name: "x" }, want: "Unclosed {name" },
    // Windows prefers the ".windows" variant; macOS never picks a ".macos" one by itself.
    { platform: "windows", language: "en", key: "menu.open", want: "Open with Windows" },
    { platform: "macos", language: "en", key: "menu.open", want: "Open" },
    // A text that exists only in platform forms: Windows finds its variant, macOS has no plain key.
    { platform: "windows", language: "en", key: "disk.reveal", want: "Show in Explorer" },
    { platform: "macos", language: "en", key: "disk.reveal", want: "disk.reveal" },
    { platform: "windows", language: "en", key: "disk.reveal.windows", want: "Show in Explorer" },
    // The variant is looked up with the English fallback before the plain key of the language.
    { platform: "windows", language: "zh-CN", key: "menu.open", want: "Open with Windows" },
  ];

  it.each(cases)("$platform $language $key", ({ platform, language, key, params, want }) => {
    setPlatform(platform);
    selectLanguage(language);
    expect(translate(key, params)).toBe(want);
  });

  it("reaches the platform-only texts through platformKey", () => {
    setPlatform("windows");
    expect(translate(platformKey("disk.reveal"))).toBe("Show in Explorer");
    setPlatform("linux");
    expect(platformKey("disk.reveal")).toBe("disk.reveal.macos");
    expect(translate(platformKey("disk.reveal"))).toBe("Show in Finder");
  });

  it("translates a message with and without parameters", () => {
    expect(translateMessage({ key: "greet", params: { name: "Bo" } })).toBe("Hello, Bo");
    expect(translateMessage({ key: "only.en" })).toBe("Only in English");
    expect(translateMessage({ key: "greet" })).toBe("Hello, {name}");
  });
});

describe("language", () => {
  it.each([
    ["", "en"],
    [null, "en"],
    ["en", "en"],
    ["zh-CN", "zh-CN"],
    ["zh-TW", "zh-CN"],
    ["zh", "zh-CN"],
    ["ja-JP", "ja"],
    ["ko", "ko"],
    ["ko-KR", "ko"],
    ["fr", "en"],
    ["fr-FR", "en"],
    ["de-AT", "en"],
  ])("matches %j to %s", (tag, want) => {
    expect(matchLanguage(tag)).toBe(want);
  });

  it("selects only catalog codes", () => {
    selectLanguage("ja");
    expect(currentLanguage()).toBe("ja");
    selectLanguage("fr");
    expect(currentLanguage()).toBe("en");
  });
});
