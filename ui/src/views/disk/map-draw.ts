// Drawing the treemap on canvases: the tiles once per answer on a base canvas, and hover,
// selection and lit keys on an overlay that is cheap to redraw.
import { formatSize } from "../../menu/format";
import {
  ancestorsOf,
  bandNames,
  darken,
  lighten,
  rectOf,
  textColourOn,
  tileColour,
  tileKey,
  type ColourBy,
  type Rect,
} from "./map-model";
import { segmentLabel } from "./ring-chart";
import type { Tile } from "./types";

export const BAND = 14;
const HATCH = 7;
const LIT_MIN = 9;
const FAMILY = '"Segoe UI", system-ui, sans-serif, "Noto Sans CJK SC"';
const FONT = `11px ${FAMILY}`;
const BOLD = `600 11px ${FAMILY}`;

export function tileLabel(tile: Tile): string {
  return segmentLabel({ kind: tile.k, name: tile.n }, tile.c);
}

/** A text cut with an ellipsis to fit a width. */
export function fitText(ctx: CanvasRenderingContext2D, text: string, width: number): string {
  if (width <= 0) return "";
  if (ctx.measureText(text).width <= width) return text;
  const chars = [...text];
  let low = 0;
  let high = chars.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (ctx.measureText(chars.slice(0, middle).join("") + "…").width <= width) low = middle;
    else high = middle - 1;
  }
  return low === 0 ? "" : chars.slice(0, low).join("") + "…";
}

function roundedRect(ctx: CanvasRenderingContext2D, r: Rect, radius: number): void {
  ctx.beginPath();
  if (radius > 0.5) ctx.roundRect(r.x, r.y, r.w, r.h, radius);
  else ctx.rect(r.x, r.y, r.w, r.h);
}

function hatch(ctx: CanvasRenderingContext2D, r: Rect, colour: string): void {
  ctx.save();
  ctx.beginPath();
  ctx.rect(r.x, r.y, r.w, r.h);
  ctx.clip();
  ctx.strokeStyle = colour;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let offset = -r.h; offset < r.w; offset += HATCH) {
    ctx.moveTo(r.x + offset, r.y + r.h);
    ctx.lineTo(r.x + offset + r.h, r.y);
  }
  ctx.stroke();
  ctx.restore();
}

function drawFrame(ctx: CanvasRenderingContext2D, tiles: Tile[], index: number, colour: string): void {
  const tile = tiles[index];
  const r = rectOf(tile);
  const radius = Math.min(5, r.w / 6, r.h / 6);
  const fill = lighten(colour, 0.74);
  roundedRect(ctx, r, radius);
  ctx.fillStyle = fill;
  ctx.fill();
  ctx.strokeStyle = darken(colour, 0.1);
  ctx.lineWidth = 1;
  roundedRect(ctx, { x: r.x + 0.5, y: r.y + 0.5, w: Math.max(0, r.w - 1), h: Math.max(0, r.h - 1) }, radius);
  ctx.stroke();
  if (tile.o === 2 && r.w > 24) {
    ctx.font = BOLD;
    ctx.fillStyle = textColourOn(fill);
    ctx.textBaseline = "middle";
    const size = formatSize(tile.s);
    const sizeWidth = ctx.measureText(size).width;
    const room = r.w - 10;
    const name = fitText(ctx, bandNames(tiles, index).join(" › "), room - sizeWidth - 8);
    ctx.fillText(name, r.x + 5, r.y + BAND / 2 + 1);
    if (sizeWidth + 10 < room) {
      ctx.font = FONT;
      ctx.textAlign = "right";
      ctx.fillText(size, r.x + r.w - 5, r.y + BAND / 2 + 1);
      ctx.textAlign = "left";
    }
  }
}

function drawBlock(ctx: CanvasRenderingContext2D, tile: Tile, colour: string): void {
  const r = rectOf(tile);
  const small = r.w < 6 || r.h < 6;
  const inset = small ? 0.5 : 1;
  const inner = { x: r.x + inset, y: r.y + inset, w: Math.max(0, r.w - 2 * inset), h: Math.max(0, r.h - 2 * inset) };
  if (inner.w <= 0 || inner.h <= 0) return;
  const pooled = tile.k === "small_files" || tile.k === "others";
  const fill = pooled ? lighten(colour, 0.3) : colour;
  if (!pooled && inner.w * inner.h > 1200 && inner.w > 18 && inner.h > 18) {
    const gradient = ctx.createLinearGradient(inner.x, inner.y, inner.x + inner.w * 0.3, inner.y + inner.h);
    gradient.addColorStop(0, lighten(fill, 0.14));
    gradient.addColorStop(1, darken(fill, 0.06));
    ctx.fillStyle = gradient;
  } else ctx.fillStyle = fill;
  const radius = small ? 0 : Math.min(3, inner.w / 6, inner.h / 6);
  roundedRect(ctx, inner, radius);
  ctx.fill();
  if (pooled) hatch(ctx, inner, "rgba(60, 50, 40, 0.16)");
  else if (tile.sys) hatch(ctx, inner, "rgba(70, 70, 66, 0.28)");
  if (inner.w >= 64 && inner.h >= 28) {
    ctx.fillStyle = textColourOn(fill);
    ctx.textBaseline = "top";
    ctx.font = BOLD;
    ctx.fillText(fitText(ctx, tileLabel(tile), inner.w - 10), inner.x + 5, inner.y + 5);
    if (inner.h >= 42) {
      ctx.font = FONT;
      ctx.fillText(fitText(ctx, formatSize(tile.s), inner.w - 10), inner.x + 5, inner.y + 20);
    }
  }
}

/** Draws every tile that is drawn at all; folders with nested tiles as frames. */
export function drawTiles(ctx: CanvasRenderingContext2D, tiles: Tile[], drawn: boolean[], by: ColourBy): void {
  for (let index = 0; index < tiles.length; index += 1) {
    if (!drawn[index]) continue;
    const tile = tiles[index];
    const colour = tileColour(tile, by);
    if (tile.o) drawFrame(ctx, tiles, index, colour);
    else drawBlock(ctx, tile, colour);
  }
}

export interface OverlayState {
  hovered: number;
  selected: number;
  pulse: number;
  accent: string;
}

/**
 * The lit layer of a legend key: a veil over the map with that key's tiles drawn again, at least
 * 9 pixels wide and high, with a dark and a white outline. Drawn once per key and colouring (the
 * map keeps the layers), then copied under every overlay.
 */
export function drawLitLayer(
  ctx: CanvasRenderingContext2D,
  tiles: Tile[],
  drawn: boolean[],
  by: ColourBy,
  width: number,
  height: number,
  key: string,
  veil: string,
): void {
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = veil;
  ctx.fillRect(0, 0, width, height);
  // Rectangles gathered first, so that each fill style is set once.
  const boxes: number[] = [];
  const colours = new Map<string, number[]>();
  for (let index = 0; index < tiles.length; index += 1) {
    if (!drawn[index] || tileKey(tiles[index], by) !== key) continue;
    const r = rectOf(tiles[index]);
    const w = Math.max(LIT_MIN, r.w);
    const h = Math.max(LIT_MIN, r.h);
    const colour = tileColour(tiles[index], by);
    let list = colours.get(colour);
    if (!list) colours.set(colour, (list = []));
    list.push(boxes.length);
    boxes.push(r.x + r.w / 2 - w / 2, r.y + r.h / 2 - h / 2, w, h);
  }
  const fill = (style: string, inset: number, at: number[] | null) => {
    ctx.fillStyle = style;
    const count = at ? at.length : boxes.length / 4;
    for (let n = 0; n < count; n += 1) {
      const i = at ? at[n] : n * 4;
      ctx.fillRect(boxes[i] + inset, boxes[i + 1] + inset, boxes[i + 2] - 2 * inset, boxes[i + 3] - 2 * inset);
    }
  };
  fill("rgb(20, 18, 16)", 0, null);
  fill("#ffffff", 1, null);
  for (const [colour, at] of colours) fill(colour, 2, at);
}

/** Hover outlines and the selection over the drawn map, above the lit layer when one is given. */
export function drawOverlay(
  ctx: CanvasRenderingContext2D,
  tiles: Tile[],
  drawn: boolean[],
  width: number,
  height: number,
  state: OverlayState,
  lit: CanvasImageSource | null = null,
): void {
  ctx.clearRect(0, 0, width, height);
  if (lit) {
    // The lit layer is kept at one pixel per map pixel; doubled without blurring its outlines.
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(lit, 0, 0, width, height);
  }
  if (state.hovered >= 0) {
    ctx.save();
    ctx.setLineDash([4, 3]);
    ctx.lineWidth = 1;
    ctx.strokeStyle = "rgba(20, 18, 16, 0.55)";
    for (const parent of ancestorsOf(tiles, state.hovered)) {
      if (!drawn[parent]) continue;
      const r = rectOf(tiles[parent]);
      ctx.strokeRect(r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
    }
    ctx.restore();
    const r = rectOf(tiles[state.hovered]);
    ctx.lineWidth = 2;
    ctx.strokeStyle = "rgba(255, 255, 255, 0.95)";
    ctx.strokeRect(r.x + 1, r.y + 1, Math.max(0, r.w - 2), Math.max(0, r.h - 2));
  }
  if (state.selected >= 0 && state.selected < tiles.length) {
    const r = rectOf(tiles[state.selected]);
    ctx.lineWidth = 2 + 3 * state.pulse;
    ctx.strokeStyle = state.accent;
    ctx.strokeRect(r.x + 1, r.y + 1, Math.max(0, r.w - 2), Math.max(0, r.h - 2));
  }
}
