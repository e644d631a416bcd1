// The settings list of modules: its own copy of the module list, drawn by group.
import { api, onShortcutState, type ShortcutState } from "../../shared/api";
import { toMessage } from "../../shared/errors";
import { keepingFocus } from "../../shared/focus";
import { translate, translateMessage } from "../../shared/i18n";
import type { ModuleGroup, ModuleInfo } from "../../shared/types";
import { makers, type FastModeStateObject } from "../views";
import { element, infoButton, showError } from "../widgets";
import { actionButton, choiceControl, toggleSwitch } from "./controls";

/** A module whose settings live on another page of the main window. */
export interface SetUpElsewhere {
  labelKey: string;
  show: () => void;
}

const GROUPS: readonly ModuleGroup[] = ["disk", "companion", "security", "other"];
const LING_PAGE_TOGGLE = "pet_alert";
const SEARCH_MODULE = "search.files";
const SHORTCUT_CHOICE = "quick_key";

let infos: ModuleInfo[] = [];
let listElement: HTMLElement | null = null;
let bannerElement: HTMLElement | null = null;
let changed: () => unknown = () => {};
let elsewhere: Record<string, SetUpElsewhere> = {};
let fastMode: FastModeStateObject | null = null;
let shortcutFailure: ShortcutState["failure"] = null;

export function moduleInfos(): ModuleInfo[] {
  return infos;
}

export function moduleInfo(id: string): ModuleInfo | undefined {
  return infos.find((info) => info.manifest.id === id);
}

/** Takes the answer of a successful change. */
export function applyModuleInfo(info: ModuleInfo): void {
  infos = infos.map((known) => (known.manifest.id === info.manifest.id ? info : known));
  if (bannerElement) bannerElement.hidden = true;
  renderModuleList();
  Promise.resolve()
    .then(changed)
    .catch((error) => showModuleError(error));
}

/** Shows a failed change in the banner and counts its key. */
export function showModuleError(error: unknown): void {
  const message = toMessage(error);
  if (message.key.startsWith("error.")) api.countUsage(message.key);
  showError(message);
}

function enableSwitch(info: ModuleInfo): HTMLElement {
  const name = translate(info.manifest.name_key);
  const label = translate("module.enabled_for", { name });
  const input = element("input", "switch");
  input.type = "checkbox";
  input.setAttribute("role", "switch");
  input.checked = info.enabled;
  input.title = label;
  input.setAttribute("aria-label", label);
  input.addEventListener("change", () => {
    api.setModuleEnabled(info.manifest.id, input.checked).then(applyModuleInfo, showModuleError);
  });
  return input;
}

function statusBadge(info: ModuleInfo): HTMLElement | null {
  const kind = info.status.kind;
  if (kind !== "needs_permission" && kind !== "failed") return null;
  return element("span", `badge badge-${kind}`, translate(`status.${kind}`));
}

function itemHead(info: ModuleInfo): HTMLElement {
  const head = element("div", "module-head");
  const title = element("h3", "module-name", translate(info.manifest.name_key));
  title.append(infoButton(translate(info.manifest.description_key)));
  head.append(title);
  if (info.manifest.always_on) return head;
  const badge = statusBadge(info);
  if (badge) head.append(badge);
  head.append(enableSwitch(info));
  return head;
}

function permissionGuide(permission: string): HTMLElement {
  const guide = element("div", "guide");
  const recheck = element("button", "secondary", translate("action.recheck"));
  recheck.type = "button";
  recheck.addEventListener("click", () => {
    api.retryPermissions().then((answer) => {
      infos = answer;
      renderModuleList();
    }, showModuleError);
  });
  guide.append(
    element("p", undefined, translate(`permission.${permission}.why`)),
    element("p", "muted", translate(`permission.${permission}.how`)),
    recheck,
  );
  return guide;
}

function elsewhereLink(place: SetUpElsewhere): HTMLElement {
  const link = element("button", "link", translate("settings.more_on_page", { page: translate(place.labelKey) }));
  link.type = "button";
  link.addEventListener("click", () => place.show());
  return link;
}

function togglesBlock(info: ModuleInfo): HTMLElement | null {
  const specs = info.manifest.toggles.filter((toggle) => toggle.id !== LING_PAGE_TOGGLE);
  if (specs.length === 0 || !info.enabled) return null;
  const block = element("div", info.manifest.always_on ? "toggles own" : "toggles");
  block.append(...specs.map((spec) => toggleSwitch(info, spec)));
  if (info.manifest.id === "search.files" && info.status.kind === "running") {
    const fast = fastMode?.settingsSwitch(info.manifest.id);
    if (fast) block.append(fast);
  }
  return block;
}

/** Why the shortcut chosen above does not work, and what to do about it. */
function shortcutFailureNote(failure: NonNullable<ShortcutState["failure"]>): HTMLElement {
  const note = element("div", "shortcut-failure");
  note.setAttribute("role", "alert");
  note.append(
    element("p", "error", translate("settings.shortcut_failed", { key: failure.accelerator })),
    element("p", "muted", translateMessage(failure.reason)),
    element("p", "muted", translate("settings.shortcut_pick_other")),
  );
  return note;
}

function choicesBlock(info: ModuleInfo): HTMLElement | null {
  if (info.manifest.choices.length === 0 || !info.enabled) return null;
  const block = element("div", "choices");
  for (const spec of info.manifest.choices) {
    block.append(choiceControl(info, spec));
    if (info.manifest.id === SEARCH_MODULE && spec.id === SHORTCUT_CHOICE && shortcutFailure)
      block.append(shortcutFailureNote(shortcutFailure));
  }
  return block;
}

function applyShortcutState(state: ShortcutState | null): void {
  shortcutFailure = state?.failure ?? null;
  renderModuleList();
}

function actionsBlock(info: ModuleInfo, item: HTMLElement): HTMLElement | null {
  if (info.manifest.actions.length === 0 || info.status.kind !== "running") return null;
  const block = element("div", "module-actions");
  block.append(...info.manifest.actions.map((spec) => actionButton(info, spec, item)));
  return block;
}

function moduleItem(info: ModuleInfo): HTMLElement {
  const item = element("div", "module");
  item.dataset.module = info.manifest.id;
  item.append(itemHead(info));
  const status = info.status;
  if (status.kind === "needs_permission") item.append(permissionGuide(status.permission));
  if (status.kind === "failed") item.append(element("p", "error", translateMessage(status.error)));
  const place = elsewhere[info.manifest.id];
  if (place && info.enabled) {
    item.append(elsewhereLink(place));
    return item;
  }
  for (const block of [togglesBlock(info), choicesBlock(info), actionsBlock(info, item)]) {
    if (block) item.append(block);
  }
  return item;
}

/** Draws the whole list again from the copy. */
export function renderModuleList(): void {
  if (!listElement) return;
  const shown = infos.filter((info) => info.status.kind !== "unsupported");
  const parts: HTMLElement[] = [];
  for (const group of GROUPS) {
    const members = shown.filter((info) => (info.manifest.group ?? "other") === group);
    if (members.length === 0) continue;
    parts.push(element("h3", "module-group", translate(`settings.group.${group}`)));
    parts.push(...members.map(moduleItem));
  }
  const list = listElement;
  keepingFocus(list, () => list.replaceChildren(...parts));
}

function retryOnFocus(): void {
  if (!infos.some((info) => info.status.kind === "needs_permission")) return;
  api.retryPermissions().then((answer) => {
    infos = answer;
    renderModuleList();
  }, showModuleError);
}

/** Reads fast mode's status again: the settings page shows its switch as the drives are now. */
export function followFastMode(): void {
  void fastMode?.refresh("search.files");
}

function watchFastMode(): void {
  const Maker = makers.FastModeState;
  if (!Maker) return;
  fastMode = new Maker();
  Promise.resolve(fastMode.init())
    .then(() => {
      fastMode?.onChange(renderModuleList);
      renderModuleList();
    })
    .catch(() => {});
}

/** Loads the module list, draws it and keeps it current. */
export async function mountModuleList(
  list: HTMLElement,
  banner: HTMLElement,
  onChange: () => unknown,
  setUpElsewhere: Record<string, SetUpElsewhere>,
): Promise<void> {
  listElement = list;
  bannerElement = banner;
  changed = onChange;
  elsewhere = setUpElsewhere;
  infos = await api.listModules();
  renderModuleList();
  void onShortcutState(applyShortcutState);
  api.shortcutState().then(applyShortcutState, () => {});
  watchFastMode();
  window.addEventListener("focus", retryOnFocus);
}
