// The quick search panel's page: a search bar that grows downwards with its results. It searches
// the search.files module as the user types, without a scope, and previews, opens or reveals the
// selected row from the keyboard.
import "../styles/quick.css";
import "../menu/menu";
import { closeContextMenu, isMenuKey, menuPointOf, openContextMenu, takeMenuKey } from "../menu/menu";
import { api, onModuleEvent } from "../shared/api";
import { invoke, listen } from "../shared/bridge";
import { Debounce } from "../shared/debounce";
import { toMessage } from "../shared/errors";
import { matchLanguage, onLanguageChange, selectLanguage, setPlatform, translate, translateMessage } from "../shared/i18n";
import { readStored, writeStored } from "../shared/storage";
import type { Message } from "../shared/types";
import { applyTheme } from "../theme/theme";
import {
  ICON_GLYPHS,
  iconOf,
  fileGone,
  INDEX_NOT_ANSWERING,
  SearchResults,
  type ReadingPayload,
  type ResultsPayload,
  type SearchHit,
} from "../views/search/results";
import { countLine, hitRow, rowMenu, type RowActions, type RowLook } from "../views/search/rows";

const MODULE = "search.files";
const CONTENTS_KEY = "brisklet.quick.contents";
const TYPING_DELAY_MS = 120;
// Search failures stay out of the panel, all but this one: without it an empty list would say
// nothing is named so while the index has not looked.
const SHOWN_FAILURE = INDEX_NOT_ANSWERING;
const MENU_HEIGHT = 560;
const ROWS: RowLook = {
  prefix: "quick",
  role: "option",
  shortFolders: true,
  countMoreKey: "quick.count_more",
  previewHint: true,
};

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

class QuickPanel {
  private readonly panel = el("div", "quick-panel");
  private readonly query = el("input", "quick-query");
  private readonly mode = el("button", "quick-mode");
  private readonly fastButton = el("button", "quick-fast");
  private readonly list = el("div", "quick-list");
  private readonly empty = el("div", "quick-empty");
  private readonly footer = el("div", "quick-footer");
  private readonly message = el("div", "quick-message");
  private readonly results = new SearchResults();
  private contents = readStored(CONTENTS_KEY) === "1";
  private indexing = false;
  private selection = 0;
  private keyboardSelected = false;
  private previewPath: string | null = null;
  /** Ctrl+Y came while the rows were being searched anew: the first row of the answer is previewed. */
  private previewAsked = false;
  private fastOffer = false;
  /** A local NTFS drive answers, so fast mode has something to serve. */
  private fastAvailable = false;
  private fastWaiting = false;
  private searched = false;
  private actionError: Message | null = null;
  private readonly typing = new Debounce(TYPING_DELAY_MS, () => void this.run());
  private lastHeight = 0;
  private readonly rowActions: RowActions = {
    act: (method, hit) => void this.act(method, hit),
    preview: (hit) => void this.preview(hit),
    failed: (error) => {
      this.actionError = toMessage(error);
      this.render();
    },
  };

  constructor(root: HTMLElement) {
    const bar = el("div", "quick-bar");
    this.query.type = "text";
    this.query.spellcheck = false;
    this.query.autocomplete = "off";
    this.mode.type = "button";
    this.mode.tabIndex = -1;
    this.fastButton.type = "button";
    this.fastButton.tabIndex = -1;
    this.fastButton.textContent = "⚡";
    bar.append(this.query, this.mode, this.fastButton);
    this.list.setAttribute("role", "listbox");
    this.panel.append(bar, this.message, this.list, this.empty, this.footer);
    root.replaceChildren(this.panel);
    this.wire();
  }

  async start(): Promise<void> {
    await onModuleEvent(MODULE, (name, payload) => this.onModuleEvent(name, payload));
    await listen("peek-closed", () => {
      this.previewPath = null;
    });
    await listen("quick-hide", () => this.onHide());
    await listen("quick-show", () => this.onShow());
    onLanguageChange(() => this.render());
    await this.refreshFast();
    this.render();
    void invoke("quick_focus").catch(() => {});
  }

  private wire(): void {
    this.query.addEventListener("input", (event) => {
      if ((event as InputEvent).isComposing) return;
      this.onTyping();
    });
    this.query.addEventListener("compositionend", () => this.onTyping());
    this.query.addEventListener("keydown", (event) => this.onKey(event));
    this.mode.addEventListener("click", () => this.switchMode());
    this.fastButton.addEventListener("click", () => void this.enableFast());
    document.addEventListener("keydown", (event) => {
      if (document.activeElement === this.query || event.ctrlKey || event.altKey || event.metaKey) return;
      if (event.key.length === 1 && !document.querySelector(".ctx-menu")) this.query.focus();
    });
    window.addEventListener("focus", () => this.query.focus());
  }

  // ---- searching -------------------------------------------------------------------------------

  private onTyping(): void {
    this.keyboardSelected = false;
    this.previewAsked = false;
    if (this.previewPath) this.closePreview();
    this.typing.schedule();
  }

  /**
   * Searches for the query. A new search drops the hits of the one before at once; `again` asks
   * the same search once more after the index did not answer, its line staying until the answer.
   */
  private async run(again = false): Promise<void> {
    this.typing.cancel();
    const r = this.results;
    r.cutShort = false;
    this.actionError = null;
    const query = this.query.value.trim();
    if (!query) {
      this.previewAsked = false;
      if (r.reading) void api.moduleCall(MODULE, "stop_reading").catch(() => {});
      r.clear();
      this.searched = false;
      this.render();
      return;
    }
    if (!again) {
      r.clear();
      r.searching = true;
      this.render();
    }
    try {
      const answer = (await api.moduleCall(MODULE, "search", { query, contents: this.contents })) as { id: number };
      if (r.answered(answer.id)) this.afterResults();
    } catch (error) {
      r.searching = false;
      this.previewAsked = false;
      this.actionError = toMessage(error);
    }
    this.searched = true;
    this.render();
  }

  private afterResults(): void {
    this.indexing = false;
    this.selection = 0;
    if (!this.previewAsked) return;
    const first = this.results.hits[0];
    // An answer without rows while the index or the reading still adds them keeps the key waiting.
    if (!first && (this.results.indexing || this.results.reading)) return;
    this.previewAsked = false;
    if (first && !this.previewPath) void this.preview(first);
  }

  private onModuleEvent(name: string, payload: unknown): void {
    const r = this.results;
    if (name === "results") {
      if (r.results(payload as ResultsPayload)) {
        this.afterResults();
        this.searched = true;
      }
      this.render();
    } else if (name === "reading") {
      if (r.readingEvent(payload as ReadingPayload)) this.render();
    } else if (name === "indexing") {
      this.indexing = true;
      this.render();
    } else if (name === "fast") {
      this.releaseHold();
      this.fastWaiting = false;
      this.fastOffer = this.fastAvailable && !(payload as { enabled?: boolean } | null)?.enabled;
      void this.run();
    } else if (name === "preview_closed") {
      this.releaseHold();
    }
  }

  private onHide(): void {
    const r = this.results;
    if (!r.reading) return;
    void api.moduleCall(MODULE, "stop_reading").catch(() => {});
    r.reading = false;
    r.cutShort = true;
    this.render();
  }

  private onShow(): void {
    void this.refreshFast();
    // The panel asks again each time it shows; the Search page asks on its own while it shows, and
    // the module runs one search at a time.
    if (this.results.cutShort) void this.run();
    else if (this.results.indexSilent) void this.run(true);
    this.panel.classList.remove("quick-enter");
    void this.panel.offsetWidth;
    this.panel.classList.add("quick-enter");
    this.query.focus();
    this.query.select();
  }

  private async refreshFast(): Promise<void> {
    try {
      const status = (await api.moduleCall(MODULE, "fast_status")) as { available?: boolean; enabled?: boolean } | null;
      this.fastAvailable = status?.available === true;
      this.fastOffer = this.fastAvailable && !status?.enabled;
    } catch {
      this.fastAvailable = false;
      this.fastOffer = false;
    }
    this.renderBar();
  }

  private async enableFast(): Promise<void> {
    this.fastWaiting = true;
    this.renderBar();
    void invoke("quick_hold", { on: true }).catch(() => {});
    try {
      await api.moduleCall(MODULE, "enable_fast");
    } catch {
      this.fastWaiting = false;
      this.releaseHold();
      this.renderBar();
    }
  }

  private releaseHold(): void {
    void invoke("quick_hold", { on: false }).catch(() => {});
  }

  private switchMode(): void {
    this.contents = !this.contents;
    writeStored(CONTENTS_KEY, this.contents ? "1" : "0");
    void this.run();
  }

  // ---- keys, rows and actions -----------------------------------------------------------------

  private onKey(event: KeyboardEvent): void {
    const hits = this.results.hits;
    const composing = event.isComposing;
    if (composing) return;
    if (isMenuKey(event)) {
      // The selected row's menu, at the row; the query has the focus again once it closes.
      takeMenuKey(event);
      const row = this.list.children[this.selection] as HTMLElement | undefined;
      const hit = hits[this.selection];
      if (row && hit) void this.openMenu(hit, row);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (hits.length === 0) return;
      const step = event.key === "ArrowDown" ? 1 : -1;
      this.selection = (this.selection + step + hits.length) % hits.length;
      this.keyboardSelected = true;
      this.renderList();
      if (this.previewPath) void this.preview(hits[this.selection]);
    } else if ((event.key === " " && (this.keyboardSelected || this.previewPath) && hits.length > 0) ||
               (event.key.toLowerCase() === "y" && event.ctrlKey)) {
      event.preventDefault();
      this.togglePreview();
    } else if (event.key === "Enter") {
      event.preventDefault();
      const hit = hits[this.selection];
      if (hit) void this.act(event.ctrlKey ? "reveal" : "open", hit);
    } else if (event.key === "Tab") {
      event.preventDefault();
      this.switchMode();
    } else if (event.key === "Escape") {
      event.preventDefault();
      if (this.previewPath) this.closePreview();
      else if (this.query.value) {
        this.query.value = "";
        void this.run();
      } else void invoke("quick_hide").catch(() => {});
    }
  }

  private togglePreview(): void {
    if (this.previewPath) {
      this.closePreview();
      return;
    }
    // The rows shown are dropped while the words typed are searched anew: the key is kept for
    // the first row of the answer, never lost.
    if (this.typing.pending) void this.run();
    if (this.results.searching) {
      this.previewAsked = !this.previewAsked;
      return;
    }
    const hit = this.results.hits[this.selection];
    if (hit) void this.preview(hit);
  }

  private async preview(hit: SearchHit): Promise<void> {
    try {
      await invoke("peek_open", { path: hit.path, caller: "quick" });
      this.previewPath = hit.path;
    } catch (error) {
      this.actionError = toMessage(error);
      if (fileGone(this.actionError) && this.results.drop(hit.path))
        this.selection = Math.min(this.selection, Math.max(0, this.results.hits.length - 1));
      this.render();
    }
  }

  private closePreview(): void {
    this.previewPath = null;
    void invoke("peek_close").catch(() => {});
  }

  private async act(method: "open" | "reveal", hit: SearchHit): Promise<void> {
    closeContextMenu();
    try {
      await api.moduleCall(MODULE, method, { path: hit.path });
      void invoke("quick_hide").catch(() => {});
    } catch (error) {
      this.actionError = toMessage(error);
      this.render();
    }
  }

  /** The row's menu, at the pointer or, asked for with a key, at the row. */
  private async openMenu(hit: SearchHit, row: HTMLElement, event?: MouseEvent): Promise<void> {
    event?.preventDefault();
    if (!event) row.scrollIntoView({ block: "nearest" });
    await invoke("quick_resize", { height: MENU_HEIGHT }).catch(() => {});
    this.lastHeight = MENU_HEIGHT;
    const { x, y } = event ? { x: event.clientX, y: event.clientY } : menuPointOf(row);
    openContextMenu(x, y, rowMenu(hit, ROWS, this.rowActions), () => this.measure(), this.query);
  }

  // ---- drawing ----------------------------------------------------------------------------------

  private render(): void {
    this.renderBar();
    this.renderList();
  }

  private renderBar(): void {
    this.query.placeholder = translate("quick.placeholder");
    this.mode.textContent = translate(this.contents ? "quick.mode.contents" : "quick.mode.names");
    this.mode.classList.toggle("on", this.contents);
    this.fastButton.title = translate("quick.fast");
    this.fastButton.hidden = !(this.fastOffer && !this.contents);
    this.fastButton.disabled = this.fastWaiting;
  }

  private renderList(): void {
    const r = this.results;
    const query = this.query.value.trim();
    if (this.selection >= r.hits.length) this.selection = 0;
    this.message.textContent = this.actionError ? translateMessage(this.actionError) : "";
    this.message.hidden = !this.actionError;
    this.list.replaceChildren(...r.hits.map((hit, index) => this.row(hit, index, query)));

    const empty: HTMLElement[] = [];
    if (r.hits.length === 0) {
      if (r.searching && this.indexing) empty.push(el("p", "quick-note", translate("quick.indexing")));
      else if (r.reading) empty.push(el("p", "quick-note", translate("search.reading", { count: r.filesRead })));
      else if (r.indexing) empty.push(el("p", "quick-note quick-indexing", translate("search.indexing")));
      else if (query && this.searched && !r.searching) {
        if (r.error?.key === SHOWN_FAILURE) empty.push(el("p", "quick-note quick-failure", translateMessage(r.error)));
        else empty.push(el("p", "quick-none", translate("quick.none", { query })));
        if (r.readDone) empty.push(el("p", "quick-note", translate("search.read_none", { count: r.filesRead })));
        if (!this.contents) {
          const offer = el("button", "quick-try");
          offer.type = "button";
          offer.append(el("kbd", undefined, "Tab"), el("span", undefined, translate("quick.try_contents", { query })));
          offer.addEventListener("click", () => this.switchMode());
          empty.push(offer);
        }
      }
    }
    if (r.hits.length > 0 && r.indexing) empty.push(el("p", "quick-note quick-indexing", translate("search.indexing")));
    for (const note of r.notes) empty.push(el("p", "quick-note quick-left-out", translateMessage(note)));
    for (const left of r.leftOut) empty.push(el("p", "quick-note quick-left-out", translateMessage(left)));
    this.empty.replaceChildren(...empty);
    this.empty.hidden = empty.length === 0;

    if (r.hits.length > 0) {
      this.footer.textContent = countLine(r, ROWS);
      this.footer.hidden = false;
    } else {
      this.footer.textContent = "";
      this.footer.hidden = true;
    }
    this.measure();
  }

  private row(hit: SearchHit, index: number, query: string): HTMLElement {
    const { row, name, folder, size, date } = hitRow(hit, ROWS, query);
    const selected = index === this.selection;
    row.classList.toggle("selected", selected);
    row.setAttribute("aria-selected", String(selected));
    const icon = el("span", "quick-icon", ICON_GLYPHS[iconOf(hit)]);
    icon.dataset.icon = iconOf(hit);
    const text = el("span", "quick-text");
    text.append(name, folder);
    row.append(icon, text, size, date);
    row.addEventListener("click", () => {
      this.selection = index;
      this.keyboardSelected = true;
      this.renderList();
    });
    row.addEventListener("dblclick", (event) => void this.act(event.ctrlKey ? "reveal" : "open", hit));
    row.addEventListener("contextmenu", (event) => void this.openMenu(hit, row, event));
    if (selected && this.keyboardSelected) queueMicrotask(() => row.scrollIntoView({ block: "nearest" }));
    return row;
  }

  private measure(): void {
    if (document.querySelector(".ctx-menu")) return;
    const height = Math.ceil(this.panel.getBoundingClientRect().height);
    if (height === this.lastHeight) return;
    this.lastHeight = height;
    void invoke("quick_resize", { height }).catch(() => {});
  }
}

async function startUp(): Promise<void> {
  applyTheme();
  const info = await api.appInfo();
  setPlatform(info.platform);
  selectLanguage(matchLanguage(info.language));
  const root = document.getElementById("quick-root");
  if (!root) return;
  await new QuickPanel(root).start();
}

startUp().catch(() => {});
