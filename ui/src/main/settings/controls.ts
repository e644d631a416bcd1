// The module controls shared by the settings list and the ling view.
import { api } from "../../shared/api";
import { translate } from "../../shared/i18n";
import type { ActionSpec, ChoiceOption, ChoiceSpec, ModuleInfo, ToggleSpec } from "../../shared/types";
import { confirmDialog, element } from "../widgets";
import { applyModuleInfo, showModuleError } from "./module-list";

/** How long an action's button reads "Done" once a confirmed action has run. */
export const DONE_SECONDS = 2;

/** A labelled switch bound to one toggle of a module. */
export function toggleSwitch(info: ModuleInfo, spec: ToggleSpec): HTMLElement {
  const row = element("label", "switch-row");
  const input = element("input", "switch");
  input.type = "checkbox";
  input.setAttribute("role", "switch");
  input.checked = info.toggles[spec.id] ?? spec.default;
  input.dataset.toggle = spec.id;
  input.addEventListener("change", () => {
    api.setModuleToggle(info.manifest.id, spec.id, input.checked).then(applyModuleInfo, showModuleError);
  });
  row.append(element("span", "switch-text", translate(spec.label_key)), input);
  return row;
}

function current(info: ModuleInfo, spec: ChoiceSpec): string {
  return info.choices[spec.id] ?? spec.default;
}

function choose(info: ModuleInfo, spec: ChoiceSpec, value: string): void {
  api.setModuleChoice(info.manifest.id, spec.id, value).then(applyModuleInfo, showModuleError);
}

function dropDown(info: ModuleInfo, spec: ChoiceSpec): HTMLElement {
  const row = element("label", "choice");
  const select = element("select");
  select.dataset.choice = spec.id;
  const chosen = current(info, spec);
  for (const option of spec.options) {
    const item = element("option", undefined, translate(option.label_key));
    item.value = option.value;
    item.selected = option.value === chosen;
    select.append(item);
  }
  select.addEventListener("change", () => choose(info, spec, select.value));
  row.append(element("span", "choice-label", translate(spec.label_key)), select);
  return row;
}

/** An option added by the caller to a row of pictures: its label is already a text. */
export interface ExtraOption {
  value: string;
  image: string;
  label: string;
}

function pictureButton(value: string, image: string, label: string, selected: boolean): HTMLButtonElement {
  const button = element("button", "picture");
  button.type = "button";
  button.setAttribute("role", "radio");
  button.setAttribute("aria-checked", String(selected));
  button.dataset.value = value;
  const picture = element("img");
  picture.src = image;
  picture.alt = "";
  button.append(picture, element("span", undefined, label));
  return button;
}

function pictures(info: ModuleInfo, spec: ChoiceSpec, extras: ExtraOption[]): HTMLElement {
  const block = element("div", "choice pictures");
  const label = translate(spec.label_key);
  const row = element("div", "picture-row");
  row.setAttribute("role", "radiogroup");
  row.setAttribute("aria-label", label);
  row.dataset.choice = spec.id;
  const chosen = current(info, spec);
  const all = [
    ...spec.options.map((o: ChoiceOption) => ({ value: o.value, image: o.image ?? "", label: translate(o.label_key) })),
    ...extras,
  ];
  for (const option of all) {
    const button = pictureButton(option.value, option.image, option.label, option.value === chosen);
    button.addEventListener("click", () => {
      if (option.value !== chosen) choose(info, spec, option.value);
    });
    row.append(button);
  }
  block.append(element("span", "choice-label", label), row);
  return block;
}

/** A drop-down list, or a row of pictures when every option has one. */
export function choiceControl(info: ModuleInfo, spec: ChoiceSpec, extras: ExtraOption[] = []): HTMLElement {
  const allPictures = spec.options.length > 0 && spec.options.every((option) => option.image !== undefined);
  return allPictures ? pictures(info, spec, extras) : dropDown(info, spec);
}

function showResult(item: HTMLElement, actionId: string, result: unknown): void {
  let block = [...item.querySelectorAll<HTMLPreElement>("pre.action-result")].find(
    (found) => found.dataset.action === actionId,
  );
  if (!block) {
    block = element("pre", "action-result");
    block.dataset.action = actionId;
  }
  block.textContent = JSON.stringify(result, null, 2) ?? "null";
  item.append(block);
}

function showDone(button: HTMLButtonElement, label: string): void {
  button.textContent = translate("action.done");
  button.disabled = true;
  window.setTimeout(() => {
    button.textContent = label;
    button.disabled = false;
  }, DONE_SECONDS * 1000);
}

/** A button that runs one action of a module, asking first when the action says so. */
export function actionButton(info: ModuleInfo, spec: ActionSpec, resultHost: HTMLElement): HTMLButtonElement {
  const label = translate(spec.label_key);
  const button = element("button", "secondary", label);
  button.type = "button";
  button.dataset.action = spec.id;
  button.addEventListener("click", async () => {
    if (spec.confirm_key && !(await confirmDialog(label, translate(spec.confirm_key), label))) return;
    try {
      const result = await api.moduleCall(info.manifest.id, spec.id);
      if (spec.shows_result) showResult(resultHost, spec.id, result);
      if (spec.confirm_key) showDone(button, label);
    } catch (error) {
      showModuleError(error);
    }
  });
  return button;
}
