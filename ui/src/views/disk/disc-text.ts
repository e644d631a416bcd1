// Text set inside a disc: wrapped at the places a line may break, shrunk, then shortened, until
// every line's box lies within the circle.

/** Width of a text at a font size, in the same units as the disc. */
export type Measure = (text: string, size: number) => number;

export interface DiscTextOptions {
  /** The radius every line's corners must stay within. */
  radius: number;
  size: number;
  minSize: number;
  maxLines: number;
  /** Baseline of line `index` of `count`, down from the disc's centre, at a font size. */
  baseline(index: number, count: number, size: number): number;
  /** How far a line's box reaches above and below its baseline, as fractions of the size. */
  ascent: number;
  descent: number;
  measure: Measure;
}

export interface DiscText {
  lines: string[];
  size: number;
}

const ELLIPSIS = "…";

// Kana, CJK punctuation, ideographs, full-width forms: text that may break between any two
// characters. Korean spaces its words and, like Latin text, breaks only there.
const CJK = /[\u2e80-\u2fdf\u3000-\u303f\u3040-\u30ff\u3100-\u312f\u3190-\u31ff\u3200-\u9fff\uf900-\ufaff\uff00-\uffef]|[\u{20000}-\u{3134f}]/u;
// Never at the start of a line (closing marks, small kana, the prolonged sound mark)...
const NO_START = /[、。，．・：；？！）」』】〕〉》｝〙〗ー々ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ,.:;?!)\]}%…]/u;
// ...nor at the end of one (opening marks).
const NO_END = /[（「『【〔〈《｛〘〖([{]/u;
// Katakana with its prolonged sound mark: a loan word such as ホームフォルダー stays whole.
const KATAKANA = /[\u30a1-\u30fa\u30fc-\u30ff\u31f0-\u31ff\uff66-\uff9f]/u;

/** Whether a line may break between two characters: after a space or a path's separator, and
 * on either side of Chinese or Japanese text, but never inside a Latin, Korean or katakana word
 * (nor at its hyphen: "mnt-ntfs" is one name). */
export function breaksBetween(before: string, after: string): boolean {
  if (/\s/u.test(after) || NO_START.test(after) || NO_END.test(before)) return false;
  if (KATAKANA.test(before) && KATAKANA.test(after)) return false;
  if (/\s/u.test(before)) return true;
  if (before === "/" || before === "\\") return true;
  return CJK.test(before) || CJK.test(after);
}

/** The text cut into pieces that a line never splits; each keeps its trailing spaces. */
export function unbreakable(text: string): string[] {
  const chars = [...text];
  const pieces: string[] = [];
  let piece = "";
  chars.forEach((char, index) => {
    piece += char;
    const next = chars[index + 1];
    if (next !== undefined && breaksBetween(char, next)) {
      pieces.push(piece);
      piece = "";
    }
  });
  if (piece !== "") pieces.push(piece);
  return pieces;
}

/** Half the width the circle leaves for a box spanning `top` to `bottom` (from the centre). */
function halfRoom(radius: number, top: number, bottom: number): number {
  const reach = Math.max(Math.abs(top), Math.abs(bottom));
  return reach >= radius ? 0 : Math.sqrt(radius * radius - reach * reach);
}

function room(options: DiscTextOptions, index: number, count: number, size: number): number {
  const baseline = options.baseline(index, count, size);
  return 2 * halfRoom(options.radius, baseline - options.ascent * size, baseline + options.descent * size);
}

/** The pieces laid out greedily on at most `count` lines, or null when they do not fit. */
function wrapInto(pieces: string[], count: number, size: number, options: DiscTextOptions): string[] | null {
  const lines: string[] = [];
  let at = 0;
  for (let index = 0; index < count && at < pieces.length; index += 1) {
    const width = room(options, index, count, size);
    let line = "";
    while (at < pieces.length && options.measure((line + pieces[at]).trimEnd(), size) <= width) {
      line += pieces[at];
      at += 1;
    }
    if (line === "") return null;
    lines.push(line.trimEnd());
  }
  if (at < pieces.length) return null;
  // Fewer lines than asked for sit where that smaller count puts them: check them there.
  if (lines.length < count) return fits(lines, size, options) ? lines : null;
  return lines;
}

function fits(lines: string[], size: number, options: DiscTextOptions): boolean {
  return lines.every((line, index) => options.measure(line, size) <= room(options, index, lines.length, size));
}

function wrap(text: string, size: number, options: DiscTextOptions): string[] | null {
  const pieces = unbreakable(text);
  for (let count = 1; count <= options.maxLines; count += 1) {
    const lines = wrapInto(pieces, count, size, options);
    if (lines) return lines;
  }
  return null;
}

function sizes(options: DiscTextOptions): number[] {
  const all: number[] = [];
  for (let size = options.size; size > options.minSize; size -= 1) all.push(size);
  all.push(options.minSize);
  return all;
}

/** Texts to try in turn: the whole text, then for a path "…/" with fewer and fewer of its last
 * parts. */
function candidates(text: string): string[] {
  const parts = text.split("/").filter((part) => part !== "");
  const list = [text];
  if (text.startsWith("/") && parts.length > 1) for (let keep = parts.length - 1; keep >= 1; keep -= 1) list.push(`${ELLIPSIS}/${parts.slice(-keep).join("/")}`);
  return list;
}

/**
 * Fits a text to a disc: the whole text on up to `maxLines` lines at the largest size that fits,
 * down to `minSize`; else a path's last parts after "…/"; else the (last) text cut at its end
 * with "…".
 */
export function fitDiscText(text: string, options: DiscTextOptions): DiscText {
  const shown = text.trim();
  if (shown === "") return { lines: [], size: options.size };
  const tries = candidates(shown);
  for (const candidate of tries) {
    for (const size of sizes(options)) {
      const lines = wrap(candidate, size, options);
      if (lines) return { lines, size };
    }
  }
  const size = options.minSize;
  const last = tries.at(-1)!;
  const chars = [...last];
  // The longest beginning that fits with "…" after it; at least the ellipsis alone.
  let low = 0;
  let high = chars.length - 1;
  let best = wrap(ELLIPSIS, size, options) ?? [ELLIPSIS];
  while (low < high) {
    const keep = Math.ceil((low + high) / 2);
    const lines = wrap(chars.slice(0, keep).join("").trimEnd() + ELLIPSIS, size, options);
    if (lines) {
      low = keep;
      best = lines;
    } else {
      high = keep - 1;
    }
  }
  return { lines: best, size };
}

let context: CanvasRenderingContext2D | null = null;

export interface CanvasFont {
  measure: Measure;
  /** The font's reach above and below the baseline, as fractions of its size. */
  ascent: number;
  descent: number;
}

/** Measures through a canvas in the element's (or the page's) font family at a given weight. */
export function canvasFont(near: Element, weight: number | string): CanvasFont {
  const style = getComputedStyle(near.isConnected ? near : document.body);
  const family = style.fontFamily || "sans-serif";
  context ??= document.createElement("canvas").getContext("2d");
  const ctx = context;
  if (!ctx) return { measure: (text, size) => [...text].length * size, ascent: 1.1, descent: 0.3 };
  const font = (size: number) => `${weight} ${size}px ${family}`;
  ctx.font = font(100);
  const sample = ctx.measureText("Hg国");
  const ascent = sample.fontBoundingBoxAscent > 0 ? sample.fontBoundingBoxAscent / 100 : 1.1;
  const descent = sample.fontBoundingBoxDescent > 0 ? sample.fontBoundingBoxDescent / 100 : 0.3;
  return {
    measure: (text, size) => {
      ctx.font = font(size);
      return ctx.measureText(text).width;
    },
    ascent,
    descent,
  };
}

/** Writes fitted lines into an SVG text element as one centred tspan per line. */
export function drawDiscText(
  label: SVGTextElement,
  fitted: DiscText,
  cx: number,
  cy: number,
  baseline: (index: number, count: number, size: number) => number,
): void {
  label.style.fontSize = `${fitted.size}px`;
  label.replaceChildren(
    ...fitted.lines.map((line, index) => {
      const span = document.createElementNS("http://www.w3.org/2000/svg", "tspan");
      span.setAttribute("x", String(cx));
      span.setAttribute("y", String(cy + baseline(index, fitted.lines.length, fitted.size)));
      span.textContent = line;
      return span;
    }),
  );
}

const RING_LABEL = { size: 15, minSize: 11, weight: 600, lineHeight: 1.25 } as const;

/** A label centred in a ring's hole: an SVG over the ring's box (`box` units square), its text on
 * up to three lines inside `radius`. */
export function ringLabel(text: string, box: number, radius: number, className: string): SVGSVGElement {
  const ns = "http://www.w3.org/2000/svg";
  const holder = document.createElementNS(ns, "svg");
  holder.setAttribute("viewBox", `0 0 ${box} ${box}`);
  holder.classList.add(className);
  const label = document.createElementNS(ns, "text");
  label.setAttribute("text-anchor", "middle");
  holder.append(label);
  const font = canvasFont(holder, RING_LABEL.weight);
  // The lines' boxes centred on the middle, one line height apart.
  const baseline = (index: number, count: number, size: number) =>
    (index - (count - 1) / 2) * size * RING_LABEL.lineHeight + ((font.ascent - font.descent) / 2) * size;
  const fitted = fitDiscText(text, { ...font, radius, size: RING_LABEL.size, minSize: RING_LABEL.minSize, maxLines: 3, baseline });
  drawDiscText(label, fitted, box / 2, box / 2, baseline);
  const tip = document.createElementNS(ns, "title");
  tip.textContent = text;
  holder.append(tip);
  return holder;
}
