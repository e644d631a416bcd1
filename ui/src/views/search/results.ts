// What the Search view and the quick panel share: the hits of the search module, the rule that
// only the newest search's results count, row icons, shortened folders and the bold match.
import type { Message } from "../../shared/types";

export interface SearchHit {
  path: string;
  name: string;
  folder: string;
  is_dir: boolean;
  size: number | null;
  modified: number | null;
  /** On a drive that did not answer: shown last, without size or date. */
  not_answering?: boolean;
}

export interface ResultsPayload {
  id: number;
  hits?: SearchHit[];
  more?: boolean;
  reading?: boolean;
  error?: Message;
  /** Each drive that did not answer, named. */
  notes?: Message[];
  /** The desktop index is still being built: the same search's results come again as it grows. */
  indexing?: boolean;
}

export interface ReadingPayload {
  id: number;
  added: SearchHit[];
  read: number;
  more: boolean;
  done: boolean;
  /** The roots left out of the reading, each with why. */
  left_out?: Message[];
  notes?: Message[];
}

/** The failure of a search while the desktop index does not answer. */
export const INDEX_NOT_ANSWERING = "error.search.index_not_answering";

/**
 * While the index does not answer, the same search is asked again this long after each failure,
 * so that the failure's line goes once the index answers; the index's own reply deadline is as long.
 */
export const INDEX_RECHECK_MS = 5000;

/** Whether a failed preview says its file is no longer there. */
export function fileGone(message: Message): boolean {
  const detail = message.params?.detail;
  return message.key === "error.search.preview_failed" && typeof detail === "string" && /\(os error 2\)$/.test(detail);
}

/** Results kept before the answer that names their id; the oldest goes first. */
const EARLY_LIMIT = 8;

/**
 * One list of results: the newest search's id, results that came before its id was known, and
 * what has been found and read.
 */
export class SearchResults {
  latest = 0;
  early = new Map<number, ResultsPayload>();
  hits: SearchHit[] = [];
  more = false;
  searching = false;
  reading = false;
  filesRead = 0;
  readDone = false;
  cutShort = false;
  error: Message | null = null;
  leftOut: Message[] = [];
  /** The drives that did not answer while this search's hits were looked up. */
  notes: Message[] = [];
  /** The desktop index was still being built when these hits were found. */
  indexing = false;

  /** Whether the newest search failed because the desktop index did not answer. */
  get indexSilent(): boolean {
    return this.error?.key === INDEX_NOT_ANSWERING;
  }

  clear(): void {
    this.latest = 0;
    this.hits = [];
    this.more = false;
    this.searching = false;
    this.reading = false;
    this.readDone = false;
    this.filesRead = 0;
    this.error = null;
    this.leftOut = [];
    this.notes = [];
    this.indexing = false;
  }

  /** Drops the hit of a file that is no longer there; true when the list held it. */
  drop(path: string): boolean {
    const before = this.hits.length;
    this.hits = this.hits.filter((hit) => hit.path !== path);
    return this.hits.length !== before;
  }

  /** The search call answered with its id: results kept for it apply now. */
  answered(id: number): boolean {
    this.latest = id;
    const kept = this.early.get(id);
    this.early.clear();
    if (!kept) return false;
    this.apply(kept);
    return true;
  }

  /** A "results" event; true when it changed the list. */
  results(payload: ResultsPayload): boolean {
    if (payload.id > this.latest && this.reading) {
      this.reading = false;
      this.cutShort = true;
    }
    if (payload.id === this.latest) {
      this.apply(payload);
      return true;
    }
    this.early.set(payload.id, payload);
    while (this.early.size > EARLY_LIMIT) this.early.delete(this.early.keys().next().value as number);
    return false;
  }

  /** A "reading" event; true when it belongs to the newest search. */
  readingEvent(payload: ReadingPayload): boolean {
    if (payload.id !== this.latest) return false;
    this.hits = this.hits.concat(payload.added ?? []);
    this.more = this.more || Boolean(payload.more);
    this.reading = !payload.done;
    this.readDone = Boolean(payload.done);
    this.filesRead = payload.read ?? 0;
    this.leftOut = payload.left_out ?? [];
    this.addNotes(payload.notes);
    return true;
  }

  private apply(payload: ResultsPayload): void {
    this.searching = false;
    this.error = payload.error ?? null;
    this.hits = payload.hits ?? [];
    this.more = Boolean(payload.more);
    this.reading = Boolean(payload.reading);
    this.filesRead = 0;
    this.readDone = false;
    this.leftOut = [];
    this.notes = [];
    this.indexing = Boolean(payload.indexing);
    this.addNotes(payload.notes);
  }

  private addNotes(notes: Message[] | undefined): void {
    for (const note of notes ?? []) {
      const same = JSON.stringify(note);
      if (!this.notes.some((known) => JSON.stringify(known) === same)) this.notes.push(note);
    }
  }
}

const ICONS: [string, string[]][] = [
  ["image", ["png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "bmp", "tif", "tiff", "svg", "raw", "cr2", "nef", "psd"]],
  ["video", ["mp4", "mov", "m4v", "mkv", "avi", "wmv", "webm", "flv"]],
  ["audio", ["mp3", "m4a", "aac", "flac", "wav", "ogg", "aif", "aiff"]],
  ["archive", ["zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "dmg", "iso", "pkg"]],
  ["app", ["app", "exe", "msi", "apk"]],
  [
    "code",
    ["js", "ts", "tsx", "jsx", "rs", "py", "go", "java", "kt", "swift", "c", "cc", "cpp", "h", "cs", "rb", "php", "sh",
     "json", "toml", "yaml", "yml", "htm", "html", "css", "sql"],
  ],
  [
    "doc",
    ["pdf", "doc", "docx", "docm", "xls", "xlsx", "xlsm", "ppt", "pptx", "pptm", "wps", "et", "dps", "pages", "numbers",
     "key", "txt", "md", "rtf", "csv", "epub"],
  ],
];

/** The extension after the last dot of a name, in lower case; empty without one. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The row icon of a hit: folder, one of the kinds by extension, or file. */
export function iconOf(hit: Pick<SearchHit, "name" | "is_dir">): string {
  if (hit.is_dir && !hit.name.toLowerCase().endsWith(".app")) return "folder";
  const extension = extensionOf(hit.name);
  for (const [icon, extensions] of ICONS) if (extensions.includes(extension)) return icon;
  return "file";
}

export const ICON_GLYPHS: Record<string, string> = {
  folder: "📁",
  image: "🖼️",
  video: "🎞️",
  audio: "🎵",
  archive: "🗜️",
  app: "⚙️",
  code: "📜",
  doc: "📄",
  file: "📃",
};

/** A folder of at most 64 characters: a longer one keeps its first 26 and last 37 around "…". */
export function shortFolder(folder: string): string {
  const chars = Array.from(folder);
  if (chars.length <= 64) return folder;
  return chars.slice(0, 26).join("") + "…" + chars.slice(chars.length - 37).join("");
}

/** The name as text nodes, the first occurrence of the trimmed query (case ignored) in bold. */
export function highlighted(name: string, query: string): Node[] {
  const wanted = query.trim().toLowerCase();
  const at = wanted ? name.toLowerCase().indexOf(wanted) : -1;
  // Lower-casing can change lengths outside ASCII; then the name is shown plain.
  if (at < 0 || name.toLowerCase().length !== name.length) return [document.createTextNode(name)];
  const bold = document.createElement("b");
  bold.append(document.createTextNode(name.slice(at, at + wanted.length)));
  return [
    document.createTextNode(name.slice(0, at)),
    bold,
    document.createTextNode(name.slice(at + wanted.length)),
  ].filter((node) => node.nodeType !== Node.TEXT_NODE || node.textContent !== "");
}
