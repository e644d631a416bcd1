// Counts in every catalog: plural forms where the language has them, and the language's digit
// grouping wherever a number is written.
import type { MessageFormatElement } from "@formatjs/icu-messageformat-parser";
import { IntlMessageFormat } from "intl-messageformat";
import { afterEach, describe, expect, it } from "vitest";
import { BUILT_IN_CATALOGS, LOCALES } from "../../src/shared/catalogs";
import { selectLanguage, translate } from "../../src/shared/i18n";

afterEach(() => selectLanguage("en"));

// The element types of the formatter's syntax tree.
const TYPE = { argument: 1, number: 2, select: 5, plural: 6 } as const;

/** The arguments a text formats as numbers (plural or number), and the plain ones. */
function argumentsOf(text: string): { numbers: Set<string>; plain: Set<string> } {
  const numbers = new Set<string>();
  const plain = new Set<string>();
  const walk = (elements: MessageFormatElement[]) => {
    for (const e of elements) {
      if (e.type === TYPE.number || e.type === TYPE.plural) numbers.add(e.value);
      else if (e.type === TYPE.argument) plain.add(e.value);
      if (e.type === TYPE.plural || e.type === TYPE.select) for (const option of Object.values(e.options)) walk(option.value);
    }
  };
  walk(new IntlMessageFormat(text, "en", undefined, { ignoreTag: true }).getAst());
  return { numbers, plain };
}

const english = BUILT_IN_CATALOGS.en;
const codes = LOCALES.map((locale) => locale.code);

describe("numbers in the catalogs", () => {
  it("formats the same arguments as numbers in every language", () => {
    for (const code of codes) {
      const catalog = BUILT_IN_CATALOGS[code];
      const differing = Object.keys(english).filter((key) => {
        const wanted = [...argumentsOf(english[key]).numbers].sort();
        const found = [...argumentsOf(catalog[key]).numbers].sort();
        return wanted.join() !== found.join();
      });
      expect([code, differing]).toEqual([code, []]);
    }
  });

  it("groups the digits of every number it writes, in every language", () => {
    for (const code of codes) {
      selectLanguage(code);
      const ungrouped: string[] = [];
      for (const key of Object.keys(english)) {
        const { numbers, plain } = argumentsOf(english[key]);
        if (numbers.size === 0) continue;
        const params: Record<string, unknown> = {};
        for (const name of plain) params[name] = "·";
        for (const name of numbers) params[name] = 12345;
        const text = translate(key, params);
        if (!text.includes("12,345") || text.includes("12345")) ungrouped.push(`${key}: ${text}`);
      }
      expect([code, ungrouped]).toEqual([code, []]);
    }
  });

  it("writes a count of one in the singular in English", () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ["autostart.summary", { count: 1, leftovers: 0 }, "1 item · no leftovers"],
      ["autostart.summary", { count: 2, leftovers: 1 }, "2 items · 1 looks like a leftover"],
      ["extensions.summary", { total: 1, on: 1, everywhere: 0 }, "1 extension, 1 switched on; 0 of those can read and change every website you visit."],
      ["extensions.summary", { total: 4, on: 3, everywhere: 1 }, "4 extensions, 3 switched on; 1 of those can read and change every website you visit."],
      ["disk.done_summary", { size: "2 GB", files: 1, seconds: 1.5 }, "2 GB in 1 item, measured in 1.5 s"],
      ["search.count_more", { count: 1000 }, "Showing the first 1,000 results; type more to narrow them"],
    ];
    for (const [key, params, want] of cases) expect(translate(key, params)).toBe(want);
  });
});
