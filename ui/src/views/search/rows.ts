// What a hit's row looks like in both search lists (the Search view and the quick panel): the row
// with its name, folder, size and date cells, the count line under a list, and the row's menu.
// Each list passes its own look; everything else about its rows is the list's own.
import { formatDate, formatSize, type MenuItem } from "../../menu/menu";
import { platformKey, translate } from "../../shared/i18n";
import { visibleName } from "../../shared/names";
import { highlighted, shortFolder, type SearchHit, type SearchResults } from "./results";

/** How one list shows its rows. */
export interface RowLook {
  /** Class names of the row and its cells: `<prefix>-row`, `<prefix>-name`, ... */
  prefix: string;
  /** ARIA role of a row. */
  role: "option" | "listitem";
  /** Folders longer than 64 characters are shortened (the tooltip keeps the whole folder). */
  shortFolders: boolean;
  /** Catalog key of the count when the list holds only the first results. */
  countMoreKey: string;
  /** The menu's preview item shows the Space key. */
  previewHint: boolean;
}

/** A hit's row and its cells, for the list to put together. */
export interface HitRow {
  row: HTMLDivElement;
  name: HTMLSpanElement;
  folder: HTMLSpanElement;
  size: HTMLSpanElement;
  date: HTMLSpanElement;
}

/** What the row menu's items do; `failed` shows an error of copying the path. */
export interface RowActions {
  act(method: "open" | "reveal", hit: SearchHit): void;
  /** `keyboard`: asked for with a key; the preview then takes the focus. */
  preview(hit: SearchHit): void;
  failed(error: unknown): void;
}

function cell(className: string, text?: string): HTMLSpanElement {
  const made = document.createElement("span");
  made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

/**
 * The row of a hit and its cells, not yet put together: the name with the first match of `query`
 * in bold, the folder with the whole folder as tooltip, the size and the date (blank when unknown; a
 * hit whose drive did not answer says so in their place).
 */
export function hitRow(hit: SearchHit, look: RowLook, query = ""): HitRow {
  const row = document.createElement("div");
  row.className = `${look.prefix}-row`;
  row.setAttribute("role", look.role);
  row.dataset.path = hit.path;
  const name = cell(`${look.prefix}-name`);
  // Names and folders come from outside: their direction controls are shown.
  name.append(...highlighted(visibleName(hit.name), query));
  const shownFolder = visibleName(hit.folder);
  const folder = cell(`${look.prefix}-folder`, look.shortFolders ? shortFolder(shownFolder) : shownFolder);
  folder.title = shownFolder;
  if (hit.not_answering) {
    // Its drive did not answer: no size or date is known, and the row says why.
    row.classList.add(`${look.prefix}-not-answering`);
    const size = cell(`${look.prefix}-size`, translate("search.hit_not_answering"));
    return { row, name, folder, size, date: cell(`${look.prefix}-date`, "") };
  }
  const size = cell(`${look.prefix}-size`, hit.size === null || hit.size === undefined ? "" : formatSize(hit.size));
  const date = cell(`${look.prefix}-date`, hit.modified ? formatDate(hit.modified) : "");
  return { row, name, folder, size, date };
}

/** The line under a list that has rows: the count, then how far reading the contents has come. */
export function countLine(results: SearchResults, look: RowLook): string {
  const count = results.hits.length;
  let text = results.more ? translate(look.countMoreKey, { count }) : translate("search.count", { count });
  if (results.reading) text += " · " + translate("search.reading", { count: results.filesRead });
  else if (results.readDone) text += " · " + translate("search.read_done", { count: results.filesRead });
  return text;
}

async function copyPath(hit: SearchHit, failed: (error: unknown) => void): Promise<void> {
  try {
    await navigator.clipboard.writeText(hit.path);
  } catch (error) {
    failed(error);
  }
}

/** The context menu of a row: open, reveal, preview, copy the path. */
export function rowMenu(hit: SearchHit, look: RowLook, actions: RowActions): MenuItem[] {
  return [
    { label: translate("menu.open"), run: () => actions.act("open", hit) },
    { label: translate(platformKey("disk.reveal")), run: () => actions.act("reveal", hit) },
    {
      label: translate(platformKey("menu.preview")),
      ...(look.previewHint ? { hint: translate("menu.space") } : {}),
      run: () => actions.preview(hit),
    },
    { label: translate("menu.copy_path"), run: () => void copyPath(hit, actions.failed) },
  ];
}
