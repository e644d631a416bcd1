// The first-run banner that introduces the desktop pet, shown with the disk view.
import { translate } from "../../shared/i18n";
import { page, type ViewName } from "../state";
import { element } from "../widgets";
import { moduleInfo } from "./module-list";

let banner: HTMLElement | null = null;
let showLing: () => void = () => {};

function formName(): string {
  const pet = moduleInfo("pet.desktop");
  const chosen = pet?.choices.form;
  const option = pet?.manifest.choices.find((c) => c.id === "form")?.options.find((o) => o.value === chosen);
  return translate(option ? option.label_key : "module.pet.name");
}

function fill(shown: HTMLElement): void {
  const key = page.info?.mac_store ? "ling.welcome_store" : "ling.welcome";
  const open = element("button", "primary", translate("ling.welcome_open"));
  const close = element("button", "secondary", translate("ling.welcome_close"));
  open.type = close.type = "button";
  open.addEventListener("click", () => showLing());
  close.addEventListener("click", removeLingWelcome);
  const buttons = element("div", "banner-buttons");
  buttons.append(open, close);
  shown.replaceChildren(element("p", undefined, translate(key, { name: formName() })), buttons);
}

export function removeLingWelcome(): void {
  banner?.remove();
  banner = null;
}

/** Shows the banner when the pet is on; `openLing` shows the ling view. */
export function showLingWelcome(openLing: () => void): void {
  const pet = moduleInfo("pet.desktop");
  if (!pet?.enabled || pet.status.kind !== "running") return;
  showLing = openLing;
  banner = element("div", "ling-welcome");
  banner.setAttribute("role", "status");
  fill(banner);
  document.getElementById("disk-view")?.before(banner);
  syncLingWelcome(page.current);
}

/** Follows the view: gone for good once the ling view shows, else only with the disk view. */
export function syncLingWelcome(view: ViewName): void {
  if (!banner) return;
  if (view === "ling") removeLingWelcome();
  else banner.hidden = view !== "disk";
}

export function renderLingWelcome(): void {
  if (banner) fill(banner);
}
