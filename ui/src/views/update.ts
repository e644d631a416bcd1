// The update pill in the title bar and the release-notes dialog of a newer release.
import "./update/update.css";
import { api, currentLanguage, networkDetail, onModuleEvent, readStored, toMessage, translate, translateMessage, writeStored } from "../shared";
import { element, type ToastText } from "../main/widgets";
import { isolatedName, visibleText } from "../shared/names";

const MODULE_ID = "app.update";
const SEEN_KEY = "brisklet.update.seen";
const SHOWN_CHANGES = 5;
/**
 * The notes come from a server: at most this many of their lines are drawn (the summary and the
 * changes together), each up to NOTE_LINE_CHARACTERS UTF-16 units, whatever the notes hold. The
 * rest are counted and left to the release's page, so opening the notice costs the same for any
 * notes.
 */
export const NOTES_LINES = 200;
export const NOTE_LINE_CHARACTERS = 400;

export interface Release {
  version: string;
  url: string;
  notes: Record<string, string>;
}

interface CheckResult {
  state: "available" | "up_to_date" | "failed";
  version?: string;
  error?: unknown;
  release?: Release;
}

/** The notes in the language `language`, its base language, English, or the first one given. */
export function notesFor(notes: Record<string, string>, language: string): string {
  const base = language.split("-")[0];
  for (const tag of [language, base, "en"]) {
    if (Object.hasOwn(notes, tag)) return notes[tag];
  }
  const first = Object.keys(notes)[0];
  return first === undefined ? "" : notes[first];
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/**
 * A line cut to `characters` UTF-16 units, an ellipsis standing for the rest. The cut falls
 * between characters as a person sees them (a letter with its accents, a whole emoji sequence);
 * only a first one longer than the whole budget is cut inside, and never inside a surrogate pair.
 */
export function cutLine(line: string, characters: number): string {
  if (line.length <= characters) return line;
  let end = 0;
  for (const { segment } of graphemes.segment(line)) {
    if (end + segment.length > characters) break;
    end += segment.length;
  }
  if (end === 0) {
    end = characters;
    if (/[\uD800-\uDBFF]/.test(line[end - 1])) end -= 1;
  }
  return `${line.slice(0, end)}…`;
}

/**
 * The first non-blank line is the summary; the other non-blank lines are the changes. Only the
 * first NOTES_LINES lines are kept, each cut to NOTE_LINE_CHARACTERS; `left` counts the others.
 */
export function splitNotes(text: string): { summary: string | null; changes: string[]; left: number } {
  const kept: string[] = [];
  let left = 0;
  for (const raw of text.split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    if (kept.length < NOTES_LINES) kept.push(cutLine(line, NOTE_LINE_CHARACTERS));
    else left += 1;
  }
  return { summary: kept[0] ?? null, changes: kept.slice(1), left };
}

/** A line of the notes: text from outside, isolated, its hidden characters made visible. */
function noteLine(tag: "p" | "li", className: string | undefined, line: string): HTMLElement {
  const shown = element(tag, className);
  const text = document.createElement("bdi");
  text.textContent = visibleText(line);
  shown.append(text);
  return shown;
}

function changeList(lines: string[]): HTMLUListElement {
  const list = element("ul", "update-changes");
  for (const line of lines) list.append(noteLine("li", undefined, line));
  return list;
}

/** The release's version inside one of our sentences: isolated unless it is a plain version. */
function shownVersion(release: Release): string {
  const version = String(release.version);
  return /^[0-9A-Za-z.+-]{1,64}$/.test(version) ? version : isolatedName(version);
}

export class UpdatePill {
  private release: Release | null = null;

  constructor(
    private readonly button: HTMLButtonElement,
    private readonly showToast: (text: ToastText, failure?: boolean, detail?: string | null) => void,
  ) {}

  async mount(): Promise<void> {
    this.button.classList.add("update-pill");
    this.button.addEventListener("click", () => this.openDialog());
    await onModuleEvent(MODULE_ID, (name, payload) => this.onEvent(name, payload));
    try {
      const status = (await api.moduleCall(MODULE_ID, "status")) as { latest?: Release | null } | null;
      if (status?.latest) this.onAvailable(status.latest);
    } catch {
      // No status: the pill stays hidden until the module announces a release.
    }
  }

  refresh(): void {
    if (!this.release) return;
    this.button.textContent = translate("update.pill", { version: shownVersion(this.release) });
    this.button.title = this.button.textContent;
  }

  openDialog(): void {
    const release = this.release;
    if (!release || document.querySelector("dialog.update-dialog")) return;
    writeStored(SEEN_KEY, release.version);
    const { summary, changes, left } = splitNotes(notesFor(release.notes, currentLanguage()));

    const dialog = element("dialog", "confirm update-dialog");
    dialog.append(element("h2", undefined, translate("update.available", { version: shownVersion(release) })));
    const notes = element("div", "update-notes");
    if (summary !== null) notes.append(noteLine("p", "update-summary", summary));
    if (changes.length > 0) notes.append(changeList(changes.slice(0, SHOWN_CHANGES)));
    if (changes.length > SHOWN_CHANGES) {
      const more = element("details", "update-more");
      more.append(element("summary", undefined, translate("update.more", { count: changes.length - SHOWN_CHANGES })));
      // Drawn when first opened: a notice that stays folded costs only its first lines.
      more.addEventListener("toggle", () => {
        if (more.open && !more.querySelector("ul")) more.append(changeList(changes.slice(SHOWN_CHANGES)));
      });
      notes.append(more);
    }
    if (left > 0) notes.append(element("p", "update-left muted", translate("update.more_hidden", { count: left })));
    dialog.append(notes);
    const buttons = element("div", "dialog-buttons");
    const later = element("button", "secondary", translate("update.later"));
    const download = element("button", "primary", translate("update.download"));
    later.type = download.type = "button";
    buttons.append(later, download);
    dialog.append(buttons);

    const close = () => {
      if (dialog.open) dialog.close();
      dialog.remove();
    };
    later.addEventListener("click", close);
    download.addEventListener("click", () => {
      api.openWebsite(release.url).catch(() => {});
      close();
    });
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      close();
    });
    document.body.append(dialog);
    dialog.showModal();
    download.focus();
  }

  private onEvent(name: string, payload: unknown): void {
    if (name === "available") this.onAvailable(payload as Release);
    else if (name === "result") this.onResult(payload as CheckResult);
  }

  private onAvailable(release: Release): void {
    this.release = release;
    this.refresh();
    this.button.hidden = false;
    if (readStored(SEEN_KEY) !== release.version) this.openDialog();
  }

  private onResult(result: CheckResult): void {
    if (result.state === "available") this.openDialog();
    else if (result.state === "up_to_date") this.showToast(() => translate("update.up_to_date", { version: result.version }));
    else if (result.state === "failed") {
      const message = toMessage(result.error);
      this.showToast(() => translateMessage(message), false, networkDetail(message));
    }
  }
}
