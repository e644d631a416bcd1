// The count line and the row menu of both search lists, in each list's look: the variants and
// menu items that the page tests do not reach.
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPlatform } from "../../src/shared/i18n";
import { SearchResults, type SearchHit } from "../../src/views/search/results";
import { countLine, rowMenu, type RowActions, type RowLook } from "../../src/views/search/rows";

const QUICK: RowLook = { prefix: "quick", role: "option", shortFolders: true, countMoreKey: "quick.count_more", previewHint: true };
const SEARCH: RowLook = { prefix: "search", role: "listitem", shortFolders: false, countMoreKey: "search.count_more", previewHint: false };

const hit = (name: string): SearchHit => ({ path: `/x/${name}`, name, folder: "/x", is_dir: false, size: 1, modified: 1 });

afterEach(() => {
  setPlatform("macos");
  vi.unstubAllGlobals();
});

describe("count line", () => {
  const results = (count: number, state: Partial<Pick<SearchResults, "more" | "reading" | "readDone" | "filesRead">>) =>
    Object.assign(new SearchResults(), { hits: Array.from({ length: count }, (_, i) => hit(`f${i}`)) }, state);
  const cases: { look: RowLook; state: SearchResults; want: string }[] = [
    { look: QUICK, state: results(1, {}), want: "1 result" },
    { look: QUICK, state: results(3, { more: true }), want: "Showing the first 3 results" },
    { look: SEARCH, state: results(3, { more: true }), want: "Showing the first 3 results; type more to narrow them" },
    { look: QUICK, state: results(2, { reading: true, filesRead: 1 }), want: "2 results · Reading… 1 file" },
    {
      look: SEARCH,
      state: results(2, { more: true, reading: true, filesRead: 40 }),
      want: "Showing the first 2 results; type more to narrow them · Reading… 40 files",
    },
    { look: QUICK, state: results(1, { readDone: true, filesRead: 7 }), want: "1 result · 7 files read" },
    { look: SEARCH, state: results(5, { readDone: true, filesRead: 1 }), want: "5 results · 1 file read" },
  ];
  it.each(cases)("$look.prefix: $want", ({ look, state, want }) => {
    expect(countLine(state, look)).toBe(want);
  });
});

describe("row menu", () => {
  function recorder(): { actions: RowActions; done: string[] } {
    const done: string[] = [];
    const actions: RowActions = {
      act: (method, h) => done.push(`${method} ${h.path}`),
      preview: (h) => done.push(`preview ${h.path}`),
      failed: (error) => done.push(`failed ${error instanceof Error ? error.name : String(error)}`),
    };
    return { actions, done };
  }

  it("runs each item's own action on the row's hit, with the Space hint only where the look asks", () => {
    setPlatform("windows");
    for (const look of [QUICK, SEARCH]) {
      const { actions, done } = recorder();
      const items = rowMenu(hit("a.txt"), look, actions);
      expect(items.map((i) => [i.label, i.hint])).toEqual([
        ["Open", undefined],
        ["Show in file manager", undefined],
        ["Preview", look.previewHint ? "Space" : undefined],
        ["Copy path", undefined],
      ]);
      for (const item of items.slice(0, 3)) item.run();
      expect(done).toEqual(["open /x/a.txt", "reveal /x/a.txt", "preview /x/a.txt"]);
    }
  });

  it("copies the path, and reports a refused or missing clipboard instead of dropping it", async () => {
    const written: string[] = [];
    const clipboards: [unknown, string[]][] = [
      [{ writeText: async (text: string) => void written.push(text) }, []],
      [{ writeText: () => Promise.reject(new DOMException("denied", "NotAllowedError")) }, ["failed NotAllowedError"]],
      [undefined, ["failed TypeError"]],
    ];
    for (const [clipboard, want] of clipboards) {
      vi.stubGlobal("navigator", { clipboard });
      const { actions, done } = recorder();
      rowMenu(hit("a b.txt"), QUICK, actions)[3].run();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(done).toEqual(want);
    }
    expect(written).toEqual(["/x/a b.txt"]);
  });
});
