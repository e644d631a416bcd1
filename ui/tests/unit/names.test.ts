import { describe, expect, it } from "vitest";
import { hasHiddenControls, isolatedName, visibleName, visibleText } from "../../src/shared/names";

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
    // The Arabic letter mark reorders a name; zero-width characters hide inside one.
    ["\u061C2024.exe", "[U+061C]2024.exe"],
    ["Pass\u200Dword\u200B Man\uFEFFager", "Pass[U+200D]word[U+200B] Man[U+FEFF]ager"],
    ["\u200C\u2060\u2061\u2064\u00AD\u180E\u{E0001}\u{E007F}", "[U+200C][U+2060][U+2061][U+2064][U+00AD][U+180E][U+E0001][U+E007F]"],
    ["emoji \u{1F600} \u2065\u200A\uFEFE", "emoji \u{1F600} \u2065\u200A\uFEFE"],
    // Spaces at the ends of a name are invisible on a page; those inside are not.
    ["/home/u/trail ", "/home/u/trail[U+0020]"],
    [" lead and trail\u00A0 \u3000", "[U+0020]lead and trail[U+00A0][U+0020][U+3000]"],
    ["tab\t", "tab[U+0009]"],
  ])("shows the controls of %j", (name, shown) => {
    expect(visibleName(name)).toBe(shown);
    expect(hasHiddenControls(name)).toBe(shown !== name);
  });

  // Prose keeps what draws one picture: the joiners of an emoji sequence and a flag's tags.
  it.each([
    ["\u{1F468}\u200D\u{1F469}\u200D\u{1F467}", "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}"],
    ["\u{1F3F3}\uFE0F\u200D\u{1F308} pride", "\u{1F3F3}\uFE0F\u200D\u{1F308} pride"],
    ["\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}", "\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}"],
    // A joiner with no pictograph on one side, tags with no flag, direction controls: shown.
    ["\u{1F468}\u200D", "\u{1F468}[U+200D]"],
    ["a\u200D\u{1F469}", "a[U+200D]\u{1F469}"],
    ["x\u{E0067}\u{E007F}", "x[U+E0067][U+E007F]"],
    ["\u{1F468}\u200D\u202E\u{1F469}", "\u{1F468}[U+200D][U+202E]\u{1F469}"],
    // Spaces only at the ends of the whole text are shown, not around a sequence inside it.
    [" a \u{1F468}\u200D\u{1F469} b ", "[U+0020]a \u{1F468}\u200D\u{1F469} b[U+0020]"],
  ])("keeps the emoji sequences of %j whole", (text, shown) => {
    expect(visibleText(text)).toBe(shown);
    expect(visibleName(text)).not.toContain("\u200D");
  });

  it("isolates the name so that no control of its own remains inside", () => {
    const text = isolatedName("x\u202Eyz");
    expect(text.startsWith("\u2068")).toBe(true);
    expect(text.endsWith("\u2069")).toBe(true);
    expect(text.slice(1, -1)).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
  });

  it("makes every format character of Unicode visible, as the program's own titles do", () => {
    // The engine's own table of category Cf: a range the list above lacks shows here.
    const missed: string[] = [];
    for (let code = 0; code <= 0x10ffff; code++) {
      if (code >= 0xd800 && code <= 0xdfff) continue;
      const char = String.fromCodePoint(code);
      if (/\p{Cf}/u.test(char) && !hasHiddenControls(char)) missed.push(code.toString(16));
    }
    expect(missed).toEqual([]);
  });
});
