// What the preview page decides from a file name, and the shapes of what it is sent.

/** Why a file is too large to preview: the limit it passed and that limit's amount (millions of
 * pixels, MiB of memory, seconds of processor time, MiB of one part of a document, MiB of the
 * file, threads or processors a video or sound keeps busy, seconds the picture process went
 * without progress, seconds it ran in all). */
export interface TooLarge {
  limit: "pixels" | "memory" | "time" | "part" | "size" | "threads" | "processor" | "stalled" | "overdue";
  amount: number;
}

export interface PeekShow {
  seq: number;
  path: string;
  name: string;
  native: boolean;
  from_internet: boolean;
  too_large?: TooLarge | null;
  /** The system's ANSI code page, which a text that is not UTF-8 is read in. */
  code_page?: number;
  /** The page's process ended while it showed this file: it is not shown again. */
  failed?: boolean;
  /** A picture the program decodes at the size the page shows it (peek_thumbnail with the
   * preview's seq and that size); the page never reads the file. */
  scaled?: boolean;
  /** The module that showed the file: the preview's Open and Show in file manager go to it. */
  module?: string;
}

/** The modules a preview's file may come from; the search's when the program names none. */
const ACTING_MODULES = ["search.files", "disk.usage"];

/** The module the preview's Open and Show in file manager go to. */
export function actingModule(show: PeekShow): string {
  return typeof show.module === "string" && ACTING_MODULES.includes(show.module) ? show.module : "search.files";
}

/** Each side of a picture the program scales is at most this many device pixels. */
export const SCALED_MAX_SIDE = 4096;

/** The device pixels a picture is asked for in: the body's box times the pixel ratio, each side
 * within 1..SCALED_MAX_SIDE; a box not laid out yet (a hidden window) counts as the screen. */
export function scaledBox(
  box: { width: number; height: number },
  ratio: number,
  screen: { width: number; height: number },
): { width: number; height: number } {
  const laidOut = box.width >= 64 && box.height >= 64;
  const scale = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  const side = (value: number) => Math.min(SCALED_MAX_SIDE, Math.max(1, Math.round(value * scale)));
  return laidOut ? { width: side(box.width), height: side(box.height) } : { width: side(screen.width), height: side(screen.height) };
}

/** Whether a picture drawn `drawn` device pixels large, asked for in `asked`, should be asked for
 * again in `now`: the box grew by more than an eighth on a side the picture filled. */
export function scaledAgain(
  drawn: { width: number; height: number },
  asked: { width: number; height: number },
  now: { width: number; height: number },
): boolean {
  const filled = (side: "width" | "height") => drawn[side] >= asked[side] - 1;
  const grew = (side: "width" | "height") => now[side] > asked[side] * 1.125;
  return (filled("width") && grew("width")) || (filled("height") && grew("height"));
}

const LIMITS: TooLarge["limit"][] = ["pixels", "memory", "time", "part", "size", "threads", "processor", "stalled", "overdue"];

/** The refusal in a command's answer, or null when the answer is something else. */
export function tooLargeOf(answer: unknown): TooLarge | null {
  if (!answer || typeof answer !== "object") return null;
  const { limit, amount } = answer as Record<string, unknown>;
  if (typeof limit !== "string" || !LIMITS.includes(limit as TooLarge["limit"])) return null;
  if (typeof amount !== "number" || !Number.isFinite(amount) || amount < 0) return null;
  return { limit: limit as TooLarge["limit"], amount };
}

/** The catalog key and values of the message for a refusal. */
export function tooLargeMessage(refusal: TooLarge): { key: string; values: { limit: number } } {
  return { key: `peek.too_large.${refusal.limit}`, values: { limit: refusal.amount } };
}

export type DocBlock = { type: "paragraph"; text: string; heading: number } | { type: "table"; rows: string[][] };

export type DocumentPreview =
  | { kind: "text"; blocks: DocBlock[]; more: boolean }
  | { kind: "sheets"; sheets: { name: string; rows: [number, string[]][]; more: boolean }[]; more: boolean }
  | { kind: "slides"; slides: string[][]; more: boolean };

export type InlineKind = "picture" | "video" | "audio" | "pdf" | "text";

const INLINE: Record<InlineKind, string[]> = {
  picture: ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "ico"],
  video: ["mp4", "m4v", "webm", "mov"],
  audio: ["mp3", "m4a", "aac", "wav", "ogg", "flac"],
  pdf: ["pdf"],
  text: [
    "txt", "md", "markdown", "log", "csv", "tsv", "json", "xml", "yaml", "yml", "toml", "ini", "cfg", "conf", "js", "mjs",
    "ts", "tsx", "jsx", "rs", "py", "c", "cc", "cpp", "h", "hpp", "cs", "java", "kt", "go", "rb", "php", "swift", "sh",
    "ps1", "bat", "cmd", "css", "scss", "htm", "html", "sql", "gitignore", "env",
  ],
};

/** How the web view shows a file by the extension of its name, case ignored; null when it cannot. */
export function inlineKind(name: string): InlineKind | null {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return null;
  const extension = name.slice(dot + 1).toLowerCase();
  for (const kind of Object.keys(INLINE) as InlineKind[]) if (INLINE[kind].includes(extension)) return kind;
  return null;
}

/** The text preview reads this many bytes at most. */
export const TEXT_PREVIEW_BYTES = 262_144;

// The encodings of the ANSI code pages a text may be written in.
const CODE_PAGES: Record<number, string> = { 932: "shift_jis", 936: "gbk", 949: "euc-kr", 950: "big5", 1252: "windows-1252" };

/** Whether the bytes read as UTF-8; a character cut at their end is allowed where `cut` says
 * they are only the start of the file. */
function readsAsUtf8(bytes: Uint8Array, cut: boolean): boolean {
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes, { stream: cut });
    return true;
  } catch {
    return false;
  }
}

/**
 * The first 256 KiB as text, read as the content search reads a file: UTF-16 by its byte-order
 * mark (either order), else UTF-8 when it reads as such, else the system's ANSI code page. A
 * character cut at the end, like any invalid one, becomes U+FFFD.
 */
export function textPreview(bytes: ArrayBuffer, codePage = 1252): string {
  const head = new Uint8Array(bytes.slice(0, TEXT_PREVIEW_BYTES));
  if (head[0] === 0xff && head[1] === 0xfe) return new TextDecoder("utf-16le").decode(head);
  if (head[0] === 0xfe && head[1] === 0xff) return new TextDecoder("utf-16be").decode(head);
  if (readsAsUtf8(head, head.length === TEXT_PREVIEW_BYTES)) return new TextDecoder("utf-8").decode(head);
  return new TextDecoder(CODE_PAGES[codePage] ?? CODE_PAGES[1252]).decode(head);
}

/** Lines longer than this many characters are shown broken into pieces of at most this length,
 * each ended after a blank where one lies in its second half, else cut at this length. */
export const TEXT_LINE_CHARS = 1000;
/** A text with such long lines shows at most this many characters: laying out long runs takes the
 * web view long, and blanks longest of all. */
export const TEXT_BOUNDED_CHARS = 65_536;

/** Where a piece of a long line from `at` ends, at `end` at the latest: after its last blank in
 * its second half, so that no word is cut in two where a blank is near; else at `end`, a pair of
 * UTF-16 surrogates kept whole. */
function pieceEnd(line: string, at: number, end: number): number {
  for (let blank = end - 1; blank >= at + TEXT_LINE_CHARS / 2; blank -= 1) {
    const code = line.charCodeAt(blank);
    if (code === 0x20 || code === 0x09) return blank + 1;
  }
  const code = line.charCodeAt(end - 1);
  return code >= 0xd800 && code <= 0xdbff ? end - 1 : end;
}

/** The text as the preview shows it: unchanged when no line is longer than TEXT_LINE_CHARS;
 * otherwise its long lines broken up and at most TEXT_BOUNDED_CHARS of it, and `bounded` set. */
export function boundText(text: string): { text: string; bounded: boolean } {
  const lines = text.split("\n");
  if (!lines.some((line) => line.length > TEXT_LINE_CHARS)) return { text, bounded: false };
  const pieces: string[] = [];
  let length = 0;
  for (const line of lines) {
    let at = 0;
    do {
      let end = Math.min(line.length, at + TEXT_LINE_CHARS);
      if (end < line.length) end = pieceEnd(line, at, end);
      pieces.push(line.slice(at, end));
      length += end - at + 1;
      at = end;
      if (length >= TEXT_BOUNDED_CHARS) return { text: pieces.join("\n").slice(0, TEXT_BOUNDED_CHARS), bounded: true };
    } while (at < line.length);
  }
  return { text: pieces.join("\n"), bounded: true };
}

/** Spreadsheet column letters: 0 -> A, 25 -> Z, 26 -> AA, 27 -> AB. */
export function columnLetters(index: number): string {
  let n = index + 1;
  let letters = "";
  while (n > 0) {
    const rest = (n - 1) % 26;
    letters = String.fromCharCode(65 + rest) + letters;
    n = Math.floor((n - 1) / 26);
  }
  return letters;
}

/** Where the PDF reader finds its data among the program's pages (see vite.config.ts). */
export const PDF_DATA = { cmaps: "/pdfjs/cmaps/", fonts: "/pdfjs/standard_fonts/", wasm: "/pdfjs/wasm/" } as const;

/** The PDF preview's zoom steps, as a share of the width that fits the window. */
export const ZOOM_STEPS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4] as const;

/** A link in a PDF that becomes a link of the page: an absolute http or https URL, else null. */
export function webLink(url: unknown): string | null {
  if (typeof url !== "string") return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.href : null;
}
