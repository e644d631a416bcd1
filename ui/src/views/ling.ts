// The Ling page: the pet's form and switches, imports, breaks and focus, and Ling's Hall.
import "./ling/ling.css";
import { api, currentLanguage, networkDetail, onModuleEvent, toMessage, translate, translateMessage } from "../shared";
import type { Message, ModuleInfo } from "../shared/types";
import { formatSize } from "../menu/format";
import { confirmDialog, element, infoButton, showError } from "../main/widgets";
import { applyModuleInfo, moduleInfo, moduleInfos, showModuleError } from "../main/settings/module-list";
import { actionButton, choiceControl, toggleSwitch, type ExtraOption } from "../main/settings/controls";
import { siteUrl } from "../main/settings/site";
import { lingNameElement, lingNameInText, shownLingName, type LingSummary } from "./ling/names";
import { focusLine, STATUS_POLL_MS, type BreakStatus } from "./ling/status";

export { displayName } from "./ling/names";
export { focusLine, focusTime } from "./ling/status";

const PET = "pet.desktop";
const REMINDER = "reminder.break";

export interface StoreEntry {
  id: string;
  name: Record<string, string>;
  bytes: number;
  preview: string;
  state: "new" | "here" | "update";
}

/** A note under the import button; its text is written in the language shown when drawn. */
interface Note {
  text: () => string;
  error: boolean;
  /** The pet's form when the note was made: an error note goes once another form is chosen. */
  form?: string;
}

export interface LingPageInfo {
  mode: string;
  mac_store: boolean;
}

function usable(info: ModuleInfo | undefined): info is ModuleInfo {
  return !!info && info.enabled && info.status.kind === "running";
}

function has(payload: unknown, key: string): payload is Record<string, unknown> {
  return typeof payload === "object" && payload !== null && key in payload;
}

function errorText(error: unknown): () => string {
  const message = toMessage(error);
  return () => translateMessage(message);
}

function importedText(ling: LingSummary): () => string {
  return () => translate("ling.imported", { name: lingNameInText(ling) });
}

function placeholderPicture(): HTMLElement {
  const placeholder = element("div", "ling-card-picture ling-card-placeholder");
  placeholder.setAttribute("aria-hidden", "true");
  return placeholder;
}

/**
 * The card's picture, or a placeholder while there is none (not yet fetched, failed or refused)
 * and in place of one the engine cannot draw: never a broken-picture box.
 */
function cardPicture(preview: string): HTMLElement {
  if (preview === "") return placeholderPicture();
  const picture = element("img", "ling-card-picture");
  picture.alt = "";
  picture.addEventListener("error", () => picture.replaceWith(placeholderPicture()), { once: true });
  picture.src = preview;
  return picture;
}

/** A failure's sentence, with the network tool's own text, if any, on hover. */
function failureLine(className: string, message: Message): HTMLElement {
  const line = element("p", className, translateMessage(message));
  const detail = networkDetail(message);
  if (detail !== null) line.title = detail;
  return line;
}

/** An offer the list named again under an id already taken: left out, named in the list's note. */
interface LeftOut {
  id: string;
  name: Record<string, string>;
}

// The left-out offers named under the note; the others are only counted.
const LEFT_OUT_NAMED = 5;

/** A drawn card and what it was drawn from: drawn again only when that changes. */
interface DrawnCard {
  key: string;
  preview: string;
  node: HTMLElement;
}

// A card holds about two lines of a name; the whole name is its hover text.
const CARD_NAME_LENGTH = 60;

function cardName(entry: StoreEntry): HTMLElement {
  const name = lingNameElement(entry, "ling-card-name");
  const whole = name.textContent ?? "";
  const characters = [...whole];
  if (characters.length > CARD_NAME_LENGTH) name.textContent = `${characters.slice(0, CARD_NAME_LENGTH - 1).join("")}…`;
  name.title = whole;
  return name;
}

export class LingView {
  private status: BreakStatus | null = null;
  private timer: number | undefined;
  private statusLine: HTMLElement | null = null;
  private focusButton: HTMLButtonElement | null = null;
  private imported: LingSummary[] = [];
  private importNote: Note | null = null;
  private importing = false;
  private store: StoreEntry[] | null = null;
  private leftOut: LeftOut[] = [];
  private cards = new Map<string, DrawnCard>();
  private storeError: Message | null = null;
  private downloading = new Set<string>();
  private downloadErrors = new Map<string, Message>();

  constructor(
    private root: HTMLElement,
    private pageInfo: () => LingPageInfo,
  ) {
    void onModuleEvent(PET, (name, payload) => this.onEvent(name, payload));
  }

  static isAvailable(running: Set<string>): boolean {
    return running.has(PET) || running.has(REMINDER);
  }

  show(): void {
    this.render();
    void this.loadInstalled();
    void this.loadStore(false);
    void this.takeOpened();
    void this.poll();
    window.clearInterval(this.timer);
    this.timer = window.setInterval(() => void this.poll(), STATUS_POLL_MS);
  }

  hide(): void {
    window.clearInterval(this.timer);
    this.timer = undefined;
  }

  render(): void {
    this.statusLine = null;
    this.focusButton = null;
    const parts: HTMLElement[] = [];
    const pet = moduleInfo(PET);
    if (usable(pet)) parts.push(this.petSection(pet));
    const reminder = moduleInfo(REMINDER);
    if (usable(reminder)) parts.push(this.breakSection(reminder));
    parts.push(this.storeSection(usable(pet)));
    this.root.replaceChildren(...parts);
  }

  // ---- events -------------------------------------------------------------------------------

  private onEvent(name: string, payload: unknown): void {
    switch (name) {
      case "imported":
        if (has(payload, "ling")) void this.welcome(payload.ling as LingSummary);
        break;
      case "import_failed":
        if (has(payload, "error")) this.endImport({ text: errorText(payload.error), error: true });
        break;
      case "import_cancelled":
        this.endImport(null);
        break;
      case "store":
        if (has(payload, "lings") && Array.isArray(payload.lings)) {
          this.store = payload.lings as StoreEntry[];
          this.leftOut = has(payload, "left_out") && Array.isArray(payload.left_out) ? (payload.left_out as LeftOut[]) : [];
          this.storeError = null;
          this.render();
        }
        break;
      case "store_preview":
        if (has(payload, "id") && typeof payload.id === "string" && has(payload, "preview") && typeof payload.preview === "string")
          this.showPreview(payload.id, payload.preview);
        break;
      case "store_failed":
        if (has(payload, "error")) {
          this.storeError = toMessage(payload.error);
          this.render();
        }
        break;
      case "downloaded":
        if (has(payload, "ling")) {
          const ling = payload.ling as LingSummary;
          this.downloading.delete(ling.id);
          void this.welcome(ling).then(() => this.loadStore(false));
        }
        break;
      case "download_failed":
        if (has(payload, "id") && typeof payload.id === "string") {
          this.downloading.delete(payload.id);
          if (has(payload, "error")) this.downloadErrors.set(payload.id, toMessage(payload.error));
          this.render();
        }
        break;
    }
  }

  /** A preview that arrived after the list: only its card's picture changes. */
  private showPreview(id: string, preview: string): void {
    const entry = this.store?.find((candidate) => candidate.id === id);
    if (!entry) return;
    entry.preview = preview;
    const drawn = this.cards.get(id);
    if (drawn) this.setPicture(drawn, preview);
  }

  private setPicture(drawn: DrawnCard, preview: string): void {
    if (drawn.preview === preview) return;
    drawn.preview = preview;
    drawn.node.querySelector(".ling-card-picture")?.replaceWith(cardPicture(preview));
  }

  private endImport(note: Note | null): void {
    this.importing = false;
    this.importNote = note && { ...note, form: moduleInfo(PET)?.choices.form };
    this.render();
  }

  // ---- loading ------------------------------------------------------------------------------

  private async loadInstalled(): Promise<void> {
    try {
      const answer = (await api.moduleCall(PET, "forms")) as { imported?: LingSummary[] } | null;
      this.imported = Array.isArray(answer?.imported) ? answer.imported : [];
    } catch {
      this.imported = [];
    }
    this.render();
  }

  private async loadStore(refresh: boolean): Promise<void> {
    if (!usable(moduleInfo(PET))) return;
    try {
      await api.moduleCall(PET, "store", { refresh });
    } catch (error) {
      this.storeError = toMessage(error);
      this.render();
    }
  }

  private async takeOpened(): Promise<void> {
    let value: unknown;
    try {
      value = await api.takeOpenedLing();
    } catch {
      return;
    }
    if (value === null || typeof value !== "object") return;
    try {
      const pet = (await api.listModules()).find((info) => info.manifest.id === PET);
      if (pet) applyModuleInfo(pet);
    } catch {
      // The shared list stays as it was.
    }
    await this.loadInstalled();
    if (has(value, "ling")) {
      const ling = value.ling as LingSummary;
      this.importNote = { text: importedText(ling), error: false };
    } else if (has(value, "error")) {
      this.importNote = { text: errorText(value.error), error: true, form: moduleInfo(PET)?.choices.form };
    }
    this.render();
    await this.loadStore(false);
  }

  private async poll(): Promise<void> {
    if (!usable(moduleInfo(REMINDER))) return;
    try {
      this.status = (await api.moduleCall(REMINDER, "status")) as BreakStatus;
    } catch {
      this.status = null;
    }
    this.paintFocusRow();
  }

  // ---- actions ------------------------------------------------------------------------------

  private async welcome(ling: LingSummary): Promise<void> {
    await this.loadInstalled();
    try {
      applyModuleInfo(await api.setModuleChoice(PET, "form", ling.id));
    } catch (error) {
      showModuleError(error);
    }
    this.endImport({ text: importedText(ling), error: false });
  }

  private async startImport(): Promise<void> {
    this.importing = true;
    this.importNote = null;
    this.render();
    try {
      await api.moduleCall(PET, "import", { kind: translate("ling.import_kind") });
    } catch (error) {
      this.endImport({ text: errorText(error), error: true });
    }
  }

  private async remove(ling: LingSummary): Promise<void> {
    const name = lingNameInText(ling);
    const title = translate("ling.remove", { name });
    if (!(await confirmDialog(title, translate("ling.remove_confirm", { name }), title))) return;
    const pet = moduleInfo(PET);
    const builtIn = pet?.manifest.choices.find((c) => c.id === "form")?.options[0]?.value;
    try {
      if (builtIn !== undefined) applyModuleInfo(await api.setModuleChoice(PET, "form", builtIn));
      await api.moduleCall(PET, "remove", { id: ling.id });
    } catch (error) {
      showModuleError(error);
    }
    this.importNote = null;
    await this.loadInstalled();
    await this.loadStore(false);
  }

  private async download(id: string): Promise<void> {
    this.downloading.add(id);
    this.downloadErrors.delete(id);
    this.render();
    try {
      await api.moduleCall(PET, "download", { id });
    } catch (error) {
      this.downloading.delete(id);
      this.downloadErrors.set(id, toMessage(error));
      this.render();
    }
  }

  private async use(id: string): Promise<void> {
    try {
      applyModuleInfo(await api.setModuleChoice(PET, "form", id));
    } catch (error) {
      showModuleError(error);
    }
    this.render();
  }

  private async toggleFocus(): Promise<void> {
    const method = this.status?.focus_left_seconds != null ? "stop_focus" : "start_focus";
    try {
      await api.moduleCall(REMINDER, method);
    } catch (error) {
      showError(error);
    }
    await this.poll();
  }

  // ---- sections -----------------------------------------------------------------------------

  private petSection(pet: ModuleInfo): HTMLElement {
    const section = element("section", "ling-section ling-pet");
    section.append(element("h2", undefined, translate("module.pet.name")));
    const manifest = pet.manifest;
    const inPro = manifest.toggles.find((t) => t.id === "in_pro");
    if (this.pageInfo().mode === "pro" && inPro) {
      const note = element("div", "ling-pro-note");
      note.append(element("p", "muted", translate("ling.pro_note")), toggleSwitch(pet, inPro));
      section.append(note);
    }
    const form = manifest.choices.find((c) => c.id === "form");
    if (form) {
      const extras: ExtraOption[] = this.imported.map((ling) => ({
        value: ling.id,
        image: ling.thumb,
        label: shownLingName(ling),
      }));
      section.append(choiceControl(pet, form, extras), this.importRow(pet));
    }
    const moving = manifest.toggles.filter((t) => t.id !== "in_pro" && !t.id.startsWith("map_"));
    const moods = manifest.toggles.filter((t) => t.id.startsWith("map_"));
    const alerts = moduleInfos()
      .filter((info) => info.manifest.id !== PET && info.enabled && info.status.kind !== "unsupported")
      .flatMap((info) =>
        info.manifest.toggles.filter((t) => t.id === "pet_alert").map((spec) => toggleSwitch(info, spec)),
      );
    this.group(section, "ling.moving", moving.map((spec) => toggleSwitch(pet, spec)));
    this.group(section, "ling.moods", moods.map((spec) => toggleSwitch(pet, spec)));
    this.group(section, "ling.head_alerts", alerts);
    return section;
  }

  private group(section: HTMLElement, key: string, switches: HTMLElement[]): void {
    if (switches.length === 0) return;
    const group = element("div", "ling-group");
    group.dataset.group = key;
    group.append(element("h3", undefined, translate(key)), ...switches);
    section.append(group);
  }

  private importRow(pet: ModuleInfo): HTMLElement {
    const row = element("div", "ling-import");
    const button = element("button", "secondary", translate("ling.import"));
    button.type = "button";
    button.dataset.action = "import";
    button.disabled = this.importing;
    button.addEventListener("click", () => void this.startImport());
    row.append(button, infoButton(translate("ling.import_hint")));
    const chosen = pet.choices.form;
    const current = this.imported.find((ling) => ling.id === chosen);
    if (current) {
      const remove = element("button", "link", translate("ling.remove", { name: lingNameInText(current) }));
      remove.type = "button";
      remove.dataset.action = "remove";
      remove.addEventListener("click", () => void this.remove(current));
      row.append(remove);
    }
    // A form switched to since a failed import is a success after it: the error has had its say.
    if (this.importNote?.error && this.importNote.form !== chosen) this.importNote = null;
    if (this.importNote) {
      const note = element("p", this.importNote.error ? "ling-note error" : "ling-note", this.importNote.text());
      note.setAttribute("role", this.importNote.error ? "alert" : "status");
      row.append(note);
    }
    return row;
  }

  private breakSection(reminder: ModuleInfo): HTMLElement {
    const section = element("section", "ling-section ling-breaks");
    section.append(element("h2", undefined, translate("module.reminder.name")));
    const row = element("div", "ling-focus");
    this.statusLine = element("p", "ling-focus-status");
    this.focusButton = element("button", "primary");
    this.focusButton.type = "button";
    this.focusButton.addEventListener("click", () => void this.toggleFocus());
    row.append(this.statusLine, this.focusButton);
    section.append(row);
    this.paintFocusRow();
    const choices = element("div", "ling-choices");
    for (const spec of reminder.manifest.choices) choices.append(choiceControl(reminder, spec));
    section.append(choices);
    const actions = element("div", "ling-actions");
    for (const spec of reminder.manifest.actions) {
      if (spec.id !== "start_focus") actions.append(actionButton(reminder, spec, actions));
    }
    if (actions.childElementCount > 0) section.append(actions);
    return section;
  }

  private paintFocusRow(): void {
    if (!this.statusLine || !this.focusButton) return;
    const status = this.status;
    this.statusLine.textContent = focusLine(status);
    const focusing = status?.focus_left_seconds != null;
    this.focusButton.textContent = translate(focusing ? "ling.stop_focus" : "module.reminder.start_focus");
    this.focusButton.dataset.action = focusing ? "stop_focus" : "start_focus";
    this.focusButton.disabled = status?.on_break === true;
  }

  private storeSection(petUsable: boolean): HTMLElement {
    const section = element("section", "ling-section ling-store");
    section.append(element("h2", undefined, translate("ling.store")));
    const head = element("div", "ling-store-head");
    const link = element("button", "link", translate("ling.store_link"));
    link.type = "button";
    link.addEventListener("click", () => void api.openWebsite(siteUrl("lings")).catch(showError));
    head.append(element("p", "muted", translate("ling.store_text")), link);
    section.append(head);
    if (petUsable) section.append(this.storeList());
    if (!this.pageInfo().mac_store) {
      const custom = element("div", "ling-custom");
      const open = element("button", "secondary", translate("ling.custom_link"));
      open.type = "button";
      open.addEventListener("click", () => void api.openWebsite(siteUrl("custom")).catch(showError));
      custom.append(
        element("h3", undefined, translate("ling.custom_title")),
        element("p", "muted", translate("ling.custom_text")),
        open,
      );
      section.append(custom);
    }
    return section;
  }

  private storeList(): HTMLElement {
    const list = element("div", "ling-store-list");
    if (this.store === null) {
      if (this.storeError) {
        const retry = element("button", "secondary", translate("ling.store_retry"));
        retry.type = "button";
        retry.addEventListener("click", () => {
          this.storeError = null;
          this.render();
          void this.loadStore(true);
        });
        list.append(
          element("p", "ling-store-failed", translate("ling.store_failed")),
          failureLine("muted error", this.storeError),
          retry,
        );
      } else {
        list.append(element("p", "muted", translate("ling.store_loading")));
      }
      return list;
    }
    if (this.store.length === 0) {
      list.append(element("p", "muted", translate("ling.store_empty")));
      return list;
    }
    const grid = element("div", "ling-cards");
    const drawn = new Map<string, DrawnCard>();
    for (const entry of this.store) {
      // One card per id: a second would share the first one's picture, download and state.
      if (drawn.has(entry.id)) continue;
      const card = this.drawnCard(entry);
      drawn.set(entry.id, card);
      grid.append(card.node);
    }
    this.cards = drawn;
    list.append(grid);
    if (this.leftOut.length > 0) list.append(this.leftOutNote());
    return list;
  }

  /** The offers left out for an id already taken: counted, the first few named. */
  private leftOutNote(): HTMLElement {
    const note = element("div", "ling-left-out muted");
    note.append(element("p", undefined, translate("ling.store_left_out", { count: this.leftOut.length })));
    const names = element("ul");
    for (const ling of this.leftOut.slice(0, LEFT_OUT_NAMED)) {
      const item = element("li");
      item.append(lingNameElement(ling, "ling-left-out-name"));
      names.append(item);
    }
    if (this.leftOut.length > LEFT_OUT_NAMED)
      names.append(element("li", undefined, translate("ling.store_left_out_more", { count: this.leftOut.length - LEFT_OUT_NAMED })));
    note.append(names);
    return note;
  }

  /**
   * The entry's card: the one drawn before when nothing it shows has changed (a Hall of many
   * offers is drawn once, not again on every answer the page gets), else a new one.
   */
  private drawnCard(entry: StoreEntry): DrawnCard {
    const failed = this.downloadErrors.get(entry.id) ?? null;
    const key = JSON.stringify([
      currentLanguage(),
      entry.name,
      entry.bytes,
      entry.state,
      this.downloading.has(entry.id),
      entry.id === moduleInfo(PET)?.choices.form,
      failed,
    ]);
    const before = this.cards.get(entry.id);
    if (before && before.key === key) {
      this.setPicture(before, entry.preview);
      return before;
    }
    return { key, preview: entry.preview, node: this.card(entry) };
  }

  private card(entry: StoreEntry): HTMLElement {
    const card = element("div", "ling-card");
    card.dataset.id = entry.id;
    card.append(
      cardPicture(entry.preview),
      cardName(entry),
      element("span", "ling-card-size muted", formatSize(entry.bytes)),
    );
    const chosen = moduleInfo(PET)?.choices.form;
    const button = element("button");
    button.type = "button";
    if (this.downloading.has(entry.id)) {
      button.className = "secondary";
      button.textContent = translate("ling.store_downloading");
      button.disabled = true;
    } else if (entry.state === "here" && entry.id === chosen) {
      button.className = "secondary";
      button.textContent = translate("ling.store_using");
      button.disabled = true;
    } else if (entry.state === "here") {
      button.className = "secondary";
      button.textContent = translate("ling.store_use");
      button.addEventListener("click", () => void this.use(entry.id));
    } else {
      button.className = "primary";
      button.textContent = translate(entry.state === "update" ? "ling.store_update" : "ling.store_download");
      button.addEventListener("click", () => void this.download(entry.id));
    }
    card.append(button);
    const failed = this.downloadErrors.get(entry.id);
    if (failed) card.append(failureLine("ling-card-error error", failed));
    return card;
  }
}
