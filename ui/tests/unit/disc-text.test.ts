// Where a text set inside a disc may break.
import { describe, expect, it } from "vitest";
import { unbreakable } from "../../src/views/disk/disc-text";

describe("disc text breaks", () => {
  it.each([
    ["ホームフォルダー", ["ホームフォルダー"]],
    ["ホームフォルダーの写真", ["ホームフォルダー", "の", "写", "真"]],
    ["ﾎｰﾑﾌｫﾙﾀﾞｰ", ["ﾎｰﾑﾌｫﾙﾀﾞｰ"]],
    ["写真 2024 家族旅行", ["写", "真 ", "2024 ", "家", "族", "旅", "行"]],
    ["홈 폴더", ["홈 ", "폴더"]],
    ["/home/someone", ["/", "home/", "someone"]],
    ["…/mnt-ntfs", ["…/", "mnt-ntfs"]],
    ["Work-Disk 2", ["Work-Disk ", "2"]],
  ])("cuts %s into %j", (text, pieces) => {
    expect(unbreakable(text)).toEqual(pieces);
  });
});
