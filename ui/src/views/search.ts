// The Search view of the main window: finds files by name (and by content when asked) through the
// search.files module, and opens, reveals, previews or copies what it found.
import "./search/search.css";
import { closeContextMenu, isMenuKey, menuPointOf, openContextMenu, takeMenuKey } from "../menu/menu";
import { api, onModuleEvent } from "../shared/api";
import { invoke, listen } from "../shared/bridge";
import { Debounce } from "../shared/debounce";
import { keepingFocus } from "../shared/focus";
import { toMessage } from "../shared/errors";
import { platformKey, translate, translateMessage } from "../shared/i18n";
import { visibleName } from "../shared/names";
import type { Message } from "../shared/types";
import { element as el } from "../main/widgets";
import { fastModeState } from "./fast-mode";
import {
  ICON_GLYPHS,
  INDEX_RECHECK_MS,
  SearchResults,
  fileGone,
  type ReadingPayload,
  type ResultsPayload,
  type SearchHit,
} from "./search/results";
import { countLine, hitRow, rowMenu, type RowActions, type RowLook } from "./search/rows";

const MODULE = "search.files";
const TYPING_DELAY_MS = 200;
// Keys that move between rows: one row, or to either end.
const ROW_STEPS: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, Home: -Infinity, End: Infinity };
const ROWS: RowLook = {
  prefix: "search",
  role: "listitem",
  shortFolders: false,
  countMoreKey: "search.count_more",
  previewHint: false,
};

interface Disk {
  id: string;
  label: string | null;
  root: string;
}
interface Folder {
  name: string;
  root: string;
}
interface Places {
  disks: Disk[];
  app_data: boolean;
  folder: Folder | null;
}

interface ScopeEntry {
  value: string;
  label: string;
  tip?: string;
}

function readPlaces(answer: unknown): Places {
  const raw = (answer ?? {}) as Partial<Places>;
  return {
    disks: Array.isArray(raw.disks) ? raw.disks : [],
    app_data: Boolean(raw.app_data),
    folder: raw.folder && typeof raw.folder === "object" ? raw.folder : null,
  };
}

/** The scope menu's entries, in order. */
export function scopeEntries(places: Places): ScopeEntry[] {
  const entries: ScopeEntry[] = [{ value: "all", label: translate("search.scope.all") }];
  if (places.disks.length > 1) {
    for (const disk of places.disks) {
      const root = disk.root.length > 1 ? disk.root.replace(/[\\/]$/, "") : disk.root;
      entries.push({ value: disk.id, label: disk.label ?? translate("search.scope.startup_windows", { root }) });
    }
  }
  entries.push({ value: "home", label: translate("search.scope.home") });
  if (places.app_data) entries.push({ value: "app_data", label: translate("search.scope.app_data") });
  if (places.folder) entries.push({ value: "folder", label: places.folder.name, tip: places.folder.root });
  entries.push({ value: "choose", label: translate("disk.choose_folder") });
  return entries;
}

export class SearchView {
  private readonly root: HTMLElement;
  private readonly query: HTMLInputElement;
  private readonly scopeMenu: HTMLSelectElement;
  private readonly contentsBox: HTMLInputElement;
  private readonly offerHolder: HTMLElement;
  private readonly lines: HTMLElement;
  private readonly rows: HTMLElement;
  private readonly results = new SearchResults();
  private places: Places = { disks: [], app_data: false, folder: null };
  private scope = "all";
  private contents = false;
  private actionError: Message | null = null;
  private readonly typing = new Debounce(TYPING_DELAY_MS, () => void this.run());
  private readonly recheck = new Debounce(INDEX_RECHECK_MS, () => void this.run(true));
  private shown = false;
  private started = false;
  /** The hit whose preview a key opened: its row has the focus again when the preview closes. */
  private previewed: string | null = null;
  private readonly rowActions: RowActions = {
    act: (method, hit) => void this.act(method, hit),
    preview: (hit) => void this.preview(hit),
    failed: (error) => this.showActionError(error),
  };

  constructor(section: HTMLElement) {
    this.root = section;
    const view = el("div", "search-view");
    const bar = el("div", "search-bar");
    this.query = el("input", "search-query");
    this.query.type = "search";
    this.query.spellcheck = false;
    this.query.autocomplete = "off";
    this.scopeMenu = el("select", "search-scope");
    const contentsLabel = el("label", "search-contents");
    this.contentsBox = el("input");
    this.contentsBox.type = "checkbox";
    contentsLabel.append(this.contentsBox, el("span", "search-contents-text"));
    bar.append(this.query, this.scopeMenu, contentsLabel);
    this.offerHolder = el("div", "search-offer");
    this.lines = el("div", "search-lines");
    this.lines.setAttribute("aria-live", "polite");
    this.rows = el("div", "search-rows");
    this.rows.setAttribute("role", "list");
    view.append(bar, this.offerHolder, this.lines, this.rows);
    this.root.replaceChildren(view);
    this.wire();
    this.render();
  }

  async init(): Promise<void> {
    if (this.started) return;
    this.started = true;
    await onModuleEvent(MODULE, (name, payload) => this.onEvent(name, payload));
    await listen("peek-closed", () => this.previewClosed());
    const offer = fastModeState();
    let enabled = offer.enabled;
    offer.onChange(() => {
      this.renderOffer();
      this.renderLines();
      // Fast mode on or off finds other hits: the search shown is asked again.
      if (offer.enabled !== enabled && this.query.value.trim()) void this.run();
      enabled = offer.enabled;
    });
    await offer.init();
    this.renderOffer();
  }

  show(): void {
    this.shown = true;
    void fastModeState().refresh(MODULE);
    void this.loadPlaces();
    this.query.focus();
    if (this.results.cutShort) void this.run();
    else if (this.results.indexSilent) void this.run(true);
  }

  hide(): void {
    this.shown = false;
    this.recheck.cancel();
    if (!this.results.reading) return;
    void api.moduleCall(MODULE, "stop_reading").catch(() => {});
    this.results.reading = false;
    this.results.cutShort = true;
    this.render();
  }

  render(): void {
    this.query.placeholder = translate("search.placeholder");
    (this.contentsBox.nextElementSibling as HTMLElement).textContent = translate("search.contents");
    this.renderScopes();
    this.renderOffer();
    this.renderLines();
    this.renderRows();
  }

  private wire(): void {
    this.query.addEventListener("input", (event) => {
      if ((event as InputEvent).isComposing) return;
      this.typing.schedule();
    });
    this.query.addEventListener("compositionend", () => this.typing.schedule());
    this.query.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      const first = this.results.hits[0];
      if (first) void this.act("reveal", first);
    });
    this.scopeMenu.addEventListener("change", () => {
      const picked = this.scopeMenu.value;
      if (picked === "choose") {
        this.scopeMenu.value = this.scope;
        void api.moduleCall(MODULE, "choose_folder").catch((error) => this.showActionError(error));
        return;
      }
      this.scope = picked;
      void this.run();
    });
    this.contentsBox.addEventListener("change", () => {
      this.contents = this.contentsBox.checked;
      this.render();
      void this.run();
    });
  }

  /**
   * Searches for the query. A new search drops the hits of the one before at once; `again` asks
   * the same search once more while the index did not answer, its line staying until the answer.
   */
  private async run(again = false): Promise<void> {
    this.typing.cancel();
    this.recheck.cancel();
    const r = this.results;
    r.cutShort = false;
    this.actionError = null;
    const query = this.query.value;
    if (!query.trim()) {
      if (r.reading) void api.moduleCall(MODULE, "stop_reading").catch(() => {});
      r.clear();
      this.render();
      return;
    }
    if (!again) {
      r.clear();
      r.searching = true;
      this.render();
    }
    let applied = true;
    try {
      const answer = (await api.moduleCall(MODULE, "search", { query, contents: this.contents, scope: this.scope })) as {
        id: number;
      };
      applied = r.answered(answer.id);
    } catch (error) {
      r.searching = false;
      r.error = toMessage(error);
    }
    if (applied) this.afterAnswer();
    this.render();
  }

  /**
   * While the index does not answer and the view shows, the search is asked again; one that reads
   * inside files is not: asking again would end its reading and start it over.
   */
  private afterAnswer(): void {
    const r = this.results;
    if (this.shown && r.indexSilent && !r.reading && !r.readDone) this.recheck.schedule();
    else this.recheck.cancel();
  }

  private onEvent(name: string, payload: unknown): void {
    const r = this.results;
    if (name === "results") {
      if (r.results(payload as ResultsPayload)) {
        this.afterAnswer();
        this.render();
      } else if (r.cutShort) this.render();
    } else if (name === "reading") {
      if (r.readingEvent(payload as ReadingPayload)) this.render();
    } else if (name === "folder_chosen") {
      const folder = (payload as { folder: Folder | null } | null)?.folder;
      if (!folder) return;
      this.places.folder = folder;
      this.scope = "folder";
      this.renderScopes();
      void this.run();
    }
  }

  /** The fast-mode offer above the results. */
  private renderOffer(): void {
    const chip = fastModeState().offer("search", MODULE);
    keepingFocus(this.offerHolder, () => this.offerHolder.replaceChildren(...(chip ? [chip] : [])));
  }

  private async loadPlaces(): Promise<void> {
    let answer: unknown;
    try {
      answer = await api.moduleCall(MODULE, "places");
    } catch {
      return;
    }
    this.places = readPlaces(answer);
    const before = this.scope;
    this.renderScopes();
    if (this.scope !== before) void this.run();
  }

  private renderScopes(): void {
    const entries = scopeEntries(this.places);
    if (!entries.some((entry) => entry.value === this.scope && entry.value !== "choose")) this.scope = "all";
    const options = entries.map((entry) => {
      const option = el("option", undefined, entry.label);
      option.value = entry.value;
      if (entry.tip) option.title = entry.tip;
      return option;
    });
    this.scopeMenu.replaceChildren(...options);
    this.scopeMenu.value = this.scope;
  }

  private renderLines(): void {
    const r = this.results;
    const lines: HTMLElement[] = [];
    const line = (text: string, className = "search-line") => lines.push(el("p", className, text));
    const error = this.actionError ?? r.error;
    if (error) line(translateMessage(error), "search-line search-error");
    if (this.scope === "app_data" && this.contents) line(translate("search.app_data_note"));
    const count = r.hits.length;
    if (!this.query.value.trim()) {
      line(translate(fastModeState().available ? "search.hint" : "search.hint_no_fast"));
    } else if (r.searching && count === 0) {
      line(translate("search.searching"));
    } else if (r.reading && count === 0) {
      line(translate("search.reading", { count: r.filesRead }));
    } else if (count === 0) {
      if (r.readDone) {
        line(translate("search.read_none", { count: r.filesRead }));
        line(translate("search.read_how"));
      } else if (r.indexing) {
        line(translate("search.indexing"), "search-line search-indexing");
      } else if (!error) {
        line(translate("search.none"));
        if (!fastModeState().enabled || this.contents) line(translate("search.not_indexed"));
      }
    } else {
      line(countLine(r, ROWS), "search-line search-count");
      if (r.indexing) line(translate("search.indexing"), "search-line search-indexing");
    }
    for (const note of r.notes) line(translateMessage(note), "search-line search-left-out");
    for (const left of r.leftOut) line(translateMessage(left), "search-line search-left-out");
    this.lines.replaceChildren(...lines);
  }

  private renderRows(): void {
    const rows = this.results.hits.map((hit) => this.row(hit));
    this.rows.replaceChildren(...rows);
  }

  private row(hit: SearchHit): HTMLElement {
    const { row, name, folder, size, date } = hitRow(hit, ROWS);
    row.tabIndex = 0;
    if (hit.is_dir) name.prepend(el("span", "search-folder-sign", ICON_GLYPHS.folder + " "));
    name.title = visibleName(hit.path);
    const reveal = el("button", "search-reveal link", translate(platformKey("disk.reveal")));
    reveal.type = "button";
    // One Tab stop per row: the row's menu offers the same from the keyboard.
    reveal.tabIndex = -1;
    reveal.addEventListener("click", (event) => {
      event.stopPropagation();
      void this.act("reveal", hit);
    });
    row.append(name, folder, size, date, reveal);
    // A double-click opens the hit; it selects none of its text on the way.
    row.addEventListener("mousedown", (event) => {
      if (event.detail > 1) event.preventDefault();
    });
    row.addEventListener("dblclick", () => void this.act("open", hit));
    row.addEventListener("keydown", (event) => {
      if (event.target !== row) return;
      if (event.key === "Enter") {
        event.preventDefault();
        void this.act("open", hit);
      } else if (event.key === " ") {
        event.preventDefault();
        void this.preview(hit);
      } else if (event.key in ROW_STEPS) {
        event.preventDefault();
        this.focusRow(row, ROW_STEPS[event.key]);
      } else if (isMenuKey(event)) {
        takeMenuKey(event);
        const { x, y } = menuPointOf(row);
        openContextMenu(x, y, rowMenu(hit, ROWS, this.rowActions), undefined, row);
      }
    });
    row.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      row.focus({ preventScroll: true });
      openContextMenu(event.clientX, event.clientY, rowMenu(hit, ROWS, this.rowActions), undefined, row);
    });
    return row;
  }

  /** Moves the focus `step` rows on from `row`, stopping at either end. */
  private focusRow(row: HTMLElement, step: number): void {
    const rows = [...this.rows.children] as HTMLElement[];
    const at = rows.indexOf(row);
    const next = Math.abs(step) > 1 ? (step > 0 ? rows.length - 1 : 0) : Math.min(rows.length - 1, Math.max(0, at + step));
    rows[next]?.focus();
    rows[next]?.scrollIntoView({ block: "nearest" });
  }

  private async act(method: "open" | "reveal", hit: SearchHit): Promise<void> {
    closeContextMenu();
    try {
      await api.moduleCall(MODULE, method, { path: hit.path });
    } catch (error) {
      this.showActionError(error);
    }
  }

  /** Opened by a key, a click or a menu item, the preview takes the focus, and gives it back to the hit's row. */
  private async preview(hit: SearchHit): Promise<void> {
    this.previewed = hit.path;
    try {
      await invoke("peek_open", { path: hit.path, caller: "main", keyboard: true });
    } catch (error) {
      this.previewed = null;
      const message = toMessage(error);
      // A file that is gone has nothing more to offer: its hit leaves the list.
      if (fileGone(message) && this.results.drop(hit.path)) this.renderRows();
      this.showActionError(message);
    }
  }

  private previewClosed(): void {
    const path = this.previewed;
    this.previewed = null;
    const at = path === null ? -1 : this.results.hits.findIndex((hit) => hit.path === path);
    if (at >= 0) (this.rows.children[at] as HTMLElement | undefined)?.focus();
  }

  private showActionError(error: unknown): void {
    this.actionError = toMessage(error);
    this.renderLines();
  }
}
