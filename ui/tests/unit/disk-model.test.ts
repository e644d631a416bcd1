// The Disk view's geometry and map rules, apart from the page.
import { describe, expect, it } from "vitest";
import {
  ancestorsOf,
  bandNames,
  isDrawn,
  litLine,
  litStats,
  mapSize,
  nearestTile,
  shortenFront,
  tileAt,
  tileColour,
  lighten,
  mapTotal,
} from "../../src/views/disk/map-model";
import { dateTime, scanLabels, share, signedSize } from "../../src/views/disk/numbers";
import { INNER_RADIUS, layoutRing, roundness, sectorPath } from "../../src/views/disk/ring-layout";
import type { FileRow, RingNode, Tile } from "../../src/views/disk/types";
import { shownFiles, shownTypeTotals, withoutFile } from "../../src/views/disk/files";

function ring(size: number, children: RingNode[] = [], id: number | null = 0, kind: RingNode["kind"] = "dir"): RingNode {
  return { id, name: `n${id}`, kind, size, children };
}

describe("ring layout", () => {
  it("lays children clockwise from the top by share, skipping empty ones, with the given hues and lightness", () => {
    const chart = ring(100, [
      ring(50, [ring(30, [], 11), ring(20, [], 12)], 1),
      ring(0, [], 2),
      ring(25, [], 3, "small_files"),
      ring(25, [], null, "others"),
    ]);
    const segments = layoutRing(chart, 2);
    const byKey = Object.fromEntries(segments.map((s) => [s.key, s]));
    expect(segments.map((s) => s.key)).toEqual(["1", "11", "12", "3", "0+others"]);
    expect(byKey["1"].a0).toBe(0);
    expect(byKey["1"].a1).toBeCloseTo(Math.PI);
    expect(byKey["3"].a0).toBeCloseTo(Math.PI);
    expect(byKey["11"].a1).toBeCloseTo(Math.PI * 0.6);
    // Hues: top level from the list by index (the empty child keeps its index), children shifted.
    expect(byKey["1"].fill).toBe("hsl(218 66% 56%)");
    expect(byKey["3"].fill).toBe("hsl(152 14% 56%)");
    expect(byKey["11"].fill).toBe("hsl(188 59% 63%)");
    expect(byKey["12"].fill).toBe("hsl(211 59% 68%)");
    expect(byKey["0+others"].fill).toBe("var(--ring-others)");
    expect(byKey["1"].r0).toBe(INNER_RADIUS);
    expect(byKey["11"].r0).toBe(INNER_RADIUS + 77);
  });

  it("counts an extra slice into the total and never yields NaN for an empty folder", () => {
    const withExtra = layoutRing(ring(100, [ring(100, [], 1)]), 1, ring(100, [], null, "other_space"));
    expect(withExtra.map((s) => s.a1 - s.a0)).toEqual([Math.PI, Math.PI]);
    const empty = layoutRing(ring(0, [ring(0, [], 1)]), 3);
    expect(empty).toEqual([]);
    expect(sectorPath(0, 0, 66, 100, 3.9)).not.toContain("NaN");
    expect(share(5, 0)).toBe(0);
  });

  it("rounds segment ends by their arc length at the inner radius", () => {
    const cases: [number, { pad: number; outline: number }][] = [
      [10 / 66, { pad: 3.9, outline: 5.2 }],
      [5 / 66, { pad: 1.3, outline: 0 }],
      [3 / 66, { pad: 0, outline: 0 }],
    ];
    for (const [sweep, want] of cases) expect(roundness({ a0: 0, a1: sweep, r0: 66 })).toEqual(want);
  });
});

function tile(fields: Partial<Tile>): Tile {
  return { i: 1, k: "file", n: "f", s: 10, c: 1, d: 0, p: null, x: 0, y: 0, w: 10, h: 10, g: "other", ...fields };
}

describe("treemap rules", () => {
  // A folder frame holding a 2x2 grid of tiles, and a tile to the right of the frame.
  const tiles: Tile[] = [
    tile({ i: 1, k: "dir", n: "A", o: 2, x: 0, y: 0, w: 100, h: 100, g: "documents" }),
    tile({ i: 2, n: "tl", p: 0, d: 1, x: 0, y: 16, w: 50, h: 42, t: "video", g: "documents" }),
    tile({ i: 3, n: "tr", p: 0, d: 1, x: 50, y: 16, w: 50, h: 42, t: "image", g: "documents" }),
    tile({ i: 4, n: "bl", p: 0, d: 1, x: 0, y: 58, w: 50, h: 42, t: "video", g: "media" }),
    tile({ i: 5, n: "br", p: 0, d: 1, x: 50, y: 58, w: 50, h: 42, t: "other", g: "media", sys: "page" }),
    tile({ i: 6, n: "right", x: 100, y: 60, w: 40, h: 40, t: "video", g: "media" }),
    tile({ i: 7, n: "lost", x: null, y: 0, w: 5, h: 5, t: "video", g: "media" }),
  ];
  const drawn = tiles.map(isDrawn);

  it("skips tiles with a missing coordinate or covered by their single subfolder", () => {
    expect(drawn).toEqual([true, true, true, true, true, true, false]);
    expect(isDrawn(tile({ o: 3 }))).toBe(false);
    expect(isDrawn(tile({ w: Number.NaN }))).toBe(false);
  });

  it("finds the innermost tile under a point", () => {
    expect(tileAt(tiles, drawn, 60, 20)).toBe(2);
    expect(tileAt(tiles, drawn, 60, 5)).toBe(0);
    expect(tileAt(tiles, drawn, 300, 300)).toBe(-1);
  });

  it("moves the selection to the nearest tile in the arrow's direction", () => {
    const cases: [number, "left" | "right" | "up" | "down", number][] = [
      [1, "right", 2],
      [1, "down", 3],
      [4, "right", 5],
      [2, "right", 5],
      [4, "up", 2],
      [1, "left", -1],
    ];
    for (const [from, direction, want] of cases) expect([from, direction, nearestTile(tiles, drawn, from, direction)]).toEqual([from, direction, want]);
  });

  it("counts lit tiles and the bytes left in tiles too small to draw", () => {
    const video = litStats(tiles, drawn, "video", "type", 40);
    expect(video).toEqual({ count: 3, size: 30, rest: 10 });
    expect(litLine(video, 40)).toBe("map.lit_some");
    expect(litLine(litStats(tiles, drawn, "video", "type", 30), 30)).toBe("map.lit");
    expect(litLine(litStats(tiles, drawn, "audio", "type", 5), 5)).toBe("map.lit_none");
    expect(litLine(null, 0)).toBe("map.lit_hint");
    // By place, the frame does not count: its tiles do.
    expect(litStats(tiles, drawn, "documents", "place", 20).count).toBe(2);
  });

  it("colours by place, by kind and greys system files", () => {
    expect(tileColour(tiles[1], "place")).toBe("#e6c862");
    expect(tileColour(tiles[1], "type")).toBe("#ec7a7a");
    expect(tileColour(tiles[4], "type")).toBe("#b9b9b4");
    expect(tileColour(tiles[0], "type")).toBe(lighten("#a6d18a", 0.35));
    expect(tileColour(tile({ k: "others", i: null }), "type")).toBe("#ddd6ca");
  });

  it("names title bands through single-subfolder tiles and shortens paths from the front", () => {
    const chain: Tile[] = [tile({ k: "dir", n: "Users", o: 3 }), tile({ k: "dir", n: "ann", o: 2, p: 0 }), tile({ n: "x", p: 1 })];
    expect(bandNames(chain, 1)).toEqual(["Users", "ann"]);
    expect(ancestorsOf(chain, 2)).toEqual([1, 0]);
    expect(shortenFront("a".repeat(60))).toBe("…" + "a".repeat(55));
    expect(shortenFront("short")).toBe("short");
  });

  it("sizes the drawing area within its bounds", () => {
    expect(mapSize(0, 200, 900)).toEqual({ width: 800, height: 604 });
    expect(mapSize(250.7, 200, 400)).toEqual({ width: 320, height: 320 });
    expect(mapSize(1500.9, 100, 3000)).toEqual({ width: 1500, height: 1100 });
  });

  it("signs size changes with plus or the minus sign", () => {
    expect(signedSize(0)).toBe("0 B");
    expect(signedSize(2048)).toMatch(/^\+2\.\d kB|^\+2\.\d KB|^\+2\.0 KB$/);
    expect(signedSize(-2000)).toMatch(/^\u2212/);
  });
});

describe("the map's total", () => {
  it("is what the top tiles add up to, or more where the legend counts more, so no share passes 100 %", () => {
    const tops = [tile({ s: 30_000 }), tile({ s: 10_000 }), tile({ d: 1, s: 25_000 })];
    const cases: [string, { key: string; size: number }[], { key: string; size: number }[], number][] = [
      ["tiles only", [], [], 40_000],
      ["a legend within the tiles", [{ key: "other", size: 39_000 }], [{ key: "video", size: 40_000 }], 40_000],
      ["a folder's own blocks under a place", [{ key: "other", size: 44_000 }], [{ key: "video", size: 40_000 }], 44_000],
      ["more by kind", [], [{ key: "video", size: 30_000 }, { key: "image", size: 15_000 }], 45_000],
      ["sizes that are no sizes", [{ key: "other", size: Number.NaN }, { key: "x", size: -5 }], [], 40_000],
    ];
    for (const [name, places, types, want] of cases) {
      const total = mapTotal(tops, places, types);
      expect(total, name).toBe(want);
      for (const entry of [...places, ...types]) expect(share(entry.size, total), name).toBeLessThanOrEqual(1);
    }
  });
});

describe("the chips of the largest files", () => {
  const row = (id: number, size: number, type: string | null): FileRow => ({
    id,
    path: `/d/f${id}`,
    size,
    modified: 0,
    protected: false,
    type,
    system: null,
  } as FileRow);

  it("count and sum what the list shows for each, at most its rows", () => {
    const files = [
      ...Array.from({ length: 250 }, (_, i) => row(i, 1000 - i, "video")),
      ...Array.from({ length: 250 }, (_, i) => row(250 + i, 500 - i, i % 2 ? "image" : null)),
    ];
    expect(shownFiles(files, "all")).toHaveLength(200);
    expect(shownFiles(files, "video")).toEqual(files.slice(0, 200));
    const videoSize = files.slice(0, 200).reduce((sum, f) => sum + f.size, 0);
    expect(shownTypeTotals(files)).toEqual([
      { type: "video", count: 200, size: videoSize },
      {
        type: "other",
        count: 125,
        size: files.filter((f) => f.type === null).reduce((sum, f) => sum + f.size, 0),
      },
      { type: "image", count: 125, size: files.filter((f) => f.type === "image").reduce((sum, f) => sum + f.size, 0) },
    ]);
  });
});

describe("the lists without a trashed file", () => {
  const row = (id: number, shares = false) =>
    ({ id, path: `a/${id}`, size: 100, modified: 0, protected: false, type: "other", system: null, shares_storage: shares });
  const done = (groups: { files: ReturnType<typeof row>[]; wasted: number }[]) => ({
    state: "done" as const,
    groups: groups.map((g) => ({ length: 100, ...g })),
    total_groups: groups.length,
    total_wasted: groups.reduce((sum, g) => sum + g.wasted, 0),
  });

  it.each([
    ["a copy of three", 3, done([{ files: [row(1), row(2), row(3)], wasted: 200 }]), [[1, 2]], 1, 100],
    ["a copy of two: no group is left", 2, done([{ files: [row(1), row(2)], wasted: 100 }, { files: [row(4), row(5)], wasted: 100 }]), [[4, 5]], 1, 100],
    ["a copy sharing its storage frees nothing", 3, done([{ files: [row(1), row(2), row(3, true)], wasted: 100 }]), [[1, 2]], 1, 100],
    ["a file in no group", 9, done([{ files: [row(1), row(2)], wasted: 100 }]), [[1, 2]], 1, 100],
  ])("%s", (_, id, duplicates, ids, groups, wasted) => {
    const large = [row(id), row(42)];
    const after = withoutFile(large, duplicates, id);
    expect(after.large.map((f) => f.id)).toEqual([42]);
    if (after.duplicates.state !== "done") throw new Error("the search stays done");
    expect(after.duplicates.groups.map((g) => g.files.map((f) => f.id))).toEqual(ids);
    expect([after.duplicates.total_groups, after.duplicates.total_wasted]).toEqual([groups, wasted]);
  });

  it("drops a file whose copies are in the Trash once it or its last copy leaves", () => {
    const inTrash = { ...done([]), in_trash: [{ length: 100, file: row(1), copies: [row(2)] }, { length: 100, file: row(3), copies: [row(1), row(4)] }] };
    const after = withoutFile([], inTrash, 1);
    if (after.duplicates.state !== "done") throw new Error("the search stays done");
    expect(after.duplicates.in_trash?.map((e) => [e.file.id, e.copies.map((f) => f.id)])).toEqual([[3, [4]]]);
    const last = withoutFile([], after.duplicates, 4);
    if (last.duplicates.state !== "done") throw new Error("the search stays done");
    expect(last.duplicates.in_trash).toEqual([]);
  });

  it("leaves a search that has not finished as it is", () => {
    const searching = { state: "searching" as const, progress: { stage: "hashing" as const, files_done: 1, files_total: 2, bytes_done: 0, bytes_total: 0 } };
    expect(withoutFile([row(1)], searching, 1)).toEqual({ large: [], duplicates: searching });
  });
});

describe("the scans to compare with", () => {
  const at = Date.UTC(2026, 11, 16, 6, 21, 5) / 1000;
  const scan = (taken_at: number, total_size = 1_000_000) => ({ taken_at, total_size });

  it("are told apart by their seconds, or their totals, only where the minute is shared", () => {
    const shown = scanLabels([scan(at), scan(at + 30), scan(at + 3600), scan(at + 30, 2_000_000)], "en");
    // A scan alone in its minute reads to the minute.
    expect(shown[2]).toBe(dateTime(at + 3600, "en"));
    expect(shown[0]).toMatch(/:21:05/);
    expect(shown[1]).toMatch(/:21:35.* · /);
    expect(shown[3]).toMatch(/:21:35.* · /);
    expect(shown[1]).not.toBe(shown[3]);
    expect(shown[0]).not.toMatch(/ · /);
  });
});
