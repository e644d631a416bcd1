// The interval badge of a startup entry in every language: whole weeks, days and hours in words,
// anything else in minutes.
import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage, translate } from "../../src/shared/i18n";
import { intervalBadge } from "../../src/views/autostart";

afterEach(() => selectLanguage("en"));

const MINUTE = 60;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;

const text = (seconds: number) => {
  const [key, params] = intervalBadge(seconds);
  return translate(key, params);
};

describe("startup intervals", () => {
  const table: [number, string, string, string][] = [
    [30, "Every minute", "1 分ごと", "1분마다"],
    [150, "Every 3 minutes", "3 分ごと", "3분마다"],
    [90 * MINUTE, "Every 90 minutes", "90 分ごと", "90분마다"],
    [HOUR, "Every hour", "1 時間ごと", "1시간마다"],
    [6 * HOUR, "Every 6 hours", "6 時間ごと", "6시간마다"],
    [DAY, "Every day", "毎日", "매일"],
    [3 * DAY, "Every 3 days", "3 日ごと", "3일마다"],
    [WEEK, "Every week", "毎週", "매주"],
    [2 * WEEK, "Every 2 weeks", "2 週間ごと", "2주마다"],
    [10 * DAY, "Every 10 days", "10 日ごと", "10일마다"],
  ];
  it("reads in the largest whole unit", () => {
    for (const [seconds, en, ja, ko] of table) {
      const shown = (["en", "ja", "ko"] as const).map((code) => {
        selectLanguage(code);
        return text(seconds);
      });
      expect(shown, String(seconds)).toEqual([en, ja, ko]);
    }
  });

  it("reads in words in the other catalogs too", () => {
    selectLanguage("zh-CN");
    expect([HOUR, 2 * HOUR, DAY, WEEK, 3 * WEEK].map(text)).toEqual(["每小时", "每 2 小时", "每天", "每周", "每 3 周"]);
  });
});
