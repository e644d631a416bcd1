// The treemap's colours, hit tests, lit keys and keyboard moves, apart from any drawing.
import type { KeySize, Tile } from "./types";

export type ColourBy = "place" | "type";

/** How long the map's size must hold still before it is asked again at the new size. */
export const RESIZE_SETTLE_MS = 180;
/** How long an answer may take before the map looks busy. */
export const BUSY_AFTER_MS = 160;
/** The longest time between two clicks on one tile that opens it. */
export const SECOND_CLICK_MS = 350;

export const PLACE_COLOURS: Record<string, string> = {
  system: "#9aa5b8",
  apps: "#7d9cf2",
  app_data: "#a58fe3",
  caches: "#f0ae66",
  dev: "#5fbcb1",
  documents: "#e6c862",
  downloads: "#ef8a7a",
  media: "#e894bd",
  other: "#a6d18a",
};

export const KIND_COLOURS: Record<string, string> = {
  video: "#ec7a7a",
  image: "#f2ab66",
  audio: "#c896e8",
  archive: "#e3c65d",
  installer: "#7ea5f0",
  document: "#82caa6",
  program: "#98a3b5",
  data: "#5ebdcc",
  other: "#c4bcaf",
  small: "#ddd6ca",
};

export const SYSTEM_COLOUR = "#b9b9b4";

type Rgb = [number, number, number];

export function parseHex(colour: string): Rgb {
  const hex = colour.replace("#", "");
  return [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16)) as Rgb;
}

function toHex(rgb: Rgb): string {
  return "#" + rgb.map((v) => Math.round(Math.max(0, Math.min(255, v))).toString(16).padStart(2, "0")).join("");
}

/** Mixes a colour towards white by `amount` (0..1). */
export function lighten(colour: string, amount: number): string {
  return toHex(parseHex(colour).map((v) => v + (255 - v) * amount) as Rgb);
}

/** Mixes a colour towards black by `amount` (0..1). */
export function darken(colour: string, amount: number): string {
  return toHex(parseHex(colour).map((v) => v * (1 - amount)) as Rgb);
}

/** Relative luminance (sRGB) of a colour, 0..1. */
export function luminance(colour: string): number {
  const [r, g, b] = parseHex(colour).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function textColourOn(colour: string): string {
  return luminance(colour) > 0.42 ? "#1f1c18" : "#ffffff";
}

export function tileColour(tile: Tile, by: ColourBy): string {
  if (tile.sys) return SYSTEM_COLOUR;
  if (by === "place") return PLACE_COLOURS[tile.g] ?? PLACE_COLOURS.other;
  if (tile.k === "dir") return lighten(PLACE_COLOURS.other, 0.35);
  if (tile.k === "others") return KIND_COLOURS.small;
  return KIND_COLOURS[tile.t ?? "other"] ?? KIND_COLOURS.other;
}

/** The legend key a tile counts under, or null for a folder frame (its own tiles count). */
export function tileKey(tile: Tile, by: ColourBy): string | null {
  if (tile.o) return null;
  if (by === "place") return tile.g;
  if (tile.k === "others") return "small";
  return tile.t ?? null;
}

/** Whether a tile has a full set of finite coordinates and is not covered by its single subfolder. */
export function isDrawn(tile: Tile): boolean {
  if (tile.o === 3) return false;
  return [tile.x, tile.y, tile.w, tile.h].every((v) => typeof v === "number" && Number.isFinite(v));
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function rectOf(tile: Tile): Rect {
  return { x: tile.x ?? 0, y: tile.y ?? 0, w: tile.w ?? 0, h: tile.h ?? 0 };
}

/** The index of the innermost drawn tile under a point, or -1. */
export function tileAt(tiles: Tile[], drawn: boolean[], x: number, y: number): number {
  for (let index = tiles.length - 1; index >= 0; index -= 1) {
    if (!drawn[index]) continue;
    const t = tiles[index];
    if (x >= t.x! && y >= t.y! && x < t.x! + t.w! && y < t.y! + t.h!) return index;
  }
  return -1;
}

/** Indexes of a tile's ancestors, nearest first. */
export function ancestorsOf(tiles: Tile[], index: number): number[] {
  const found: number[] = [];
  let parent = tiles[index]?.p ?? null;
  while (parent !== null && parent !== undefined && parent >= 0 && parent < tiles.length && !found.includes(parent)) {
    found.push(parent);
    parent = tiles[parent].p;
  }
  return found;
}

/** The names of a title band: the folder's own name after those of the single-subfolder tiles above it. */
export function bandNames(tiles: Tile[], index: number): string[] {
  const names = [tiles[index].n];
  for (const parent of ancestorsOf(tiles, index)) {
    if (tiles[parent].o !== 3) break;
    names.unshift(tiles[parent].n);
  }
  return names;
}

/** Cuts a text from the front to `limit` characters with a leading ellipsis. */
export function shortenFront(text: string, limit = 56): string {
  const chars = [...text];
  if (chars.length <= limit) return text;
  return "…" + chars.slice(chars.length - (limit - 1)).join("");
}

export type Direction = "left" | "right" | "up" | "down";

/**
 * The tile an arrow key moves to: among the drawn tiles lying in that direction (neither an
 * ancestor nor a descendant of the current one), the one with the least distance along the
 * direction plus a quarter of the cross-offset when the two overlap across, else 1.5 times it.
 */
export function nearestTile(tiles: Tile[], drawn: boolean[], from: number, direction: Direction): number {
  const a = rectOf(tiles[from]);
  const related = new Set(ancestorsOf(tiles, from));
  const horizontal = direction === "left" || direction === "right";
  let best = -1;
  let bestScore = Infinity;
  for (let index = 0; index < tiles.length; index += 1) {
    if (index === from || !drawn[index] || related.has(index)) continue;
    if (ancestorsOf(tiles, index).includes(from)) continue;
    const b = rectOf(tiles[index]);
    let distance: number;
    if (direction === "right") distance = b.x - (a.x + a.w);
    else if (direction === "left") distance = a.x - (b.x + b.w);
    else if (direction === "down") distance = b.y - (a.y + a.h);
    else distance = a.y - (b.y + b.h);
    if (distance < -0.5) continue;
    const overlap = horizontal
      ? Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y) > 0
      : Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x) > 0;
    const cross = horizontal ? Math.abs(b.y + b.h / 2 - (a.y + a.h / 2)) : Math.abs(b.x + b.w / 2 - (a.x + a.w / 2));
    const score = Math.max(0, distance) + (overlap ? 0.25 : 1.5) * cross;
    if (score < bestScore) {
      bestScore = score;
      best = index;
    }
  }
  return best;
}

export interface LitStats {
  count: number;
  size: number;
  rest: number;
}

/** The drawn tiles of a legend key and the bytes of that key they leave out. */
export function litStats(tiles: Tile[], drawn: boolean[], key: string, by: ColourBy, keySize: number): LitStats {
  let count = 0;
  let size = 0;
  tiles.forEach((tile, index) => {
    if (drawn[index] && tileKey(tile, by) === key) {
      count += 1;
      size += tile.s;
    }
  });
  return { count, size, rest: Math.max(0, keySize - size) };
}

/** Which line the map shows above it for a lit key. */
export function litLine(stats: LitStats | null, keySize: number): "map.lit_hint" | "map.lit" | "map.lit_none" | "map.lit_some" {
  if (!stats) return "map.lit_hint";
  if (stats.count === 0) return "map.lit_none";
  if (stats.rest > keySize * 0.01) return "map.lit_some";
  return "map.lit";
}

/** The drawing size of the map for an area of the given width and top in a window of the given height. */
export function mapSize(areaWidth: number, areaTop: number, windowHeight: number): { width: number; height: number } {
  const measured = Math.floor(areaWidth);
  const width = Math.max(320, measured > 0 ? measured : 800);
  const height = Math.max(320, Math.min(1100, Math.floor(windowHeight - areaTop - 96)));
  return { width, height };
}

/**
 * The size the map's shares are of: its top tiles' sizes, or the legend's when either of its
 * groupings adds up to more (a folder's own blocks count under a place but under no tile), so
 * that no share reads over 100 %.
 */
export function mapTotal(tiles: Tile[], places: KeySize[], types: KeySize[]): number {
  const sum = (sizes: number[]) => sizes.reduce((total, size) => total + (Number.isFinite(size) && size > 0 ? size : 0), 0);
  return Math.max(
    sum(tiles.filter((tile) => tile.d === 0).map((tile) => Number(tile.s))),
    sum(places.map((entry) => Number(entry.size))),
    sum(types.map((entry) => Number(entry.size))),
  );
}
