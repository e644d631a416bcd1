import { describe, expect, it } from "vitest";
import { hasHiddenControls, isolatedName, visibleName } from "../../src/shared/names";

describe("names from outside", () => {
  it.each([
    ["report\u202Efdp.sh", "report[U+202E]fdp.sh"],
    ["a\u2066b\u2069c", "a[U+2066]b[U+2069]c"],
    ["\u200Fmark\u200E", "[U+200F]mark[U+200E]"],
    ["line\nbreak\u2028", "line[U+000A]break[U+2028]"],
    ["bidi\u202Atxt\u202C.exe", "bidi[U+202A]txt[U+202C].exe"],
    ["plain name.txt", "plain name.txt"],
    ["日本語 ファイル", "日本語 ファイル"],
    ["שלום.txt", "שלום.txt"],
  ])("shows the controls of %j", (name, shown) => {
    expect(visibleName(name)).toBe(shown);
    expect(hasHiddenControls(name)).toBe(shown !== name);
  });

  it("isolates the name so that no control of its own remains inside", () => {
    const text = isolatedName("x\u202Eyz");
    expect(text.startsWith("\u2068")).toBe(true);
    expect(text.endsWith("\u2069")).toBe(true);
    expect(text.slice(1, -1)).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
  });
});
