// The settings view: headings, mode, appearance, language, the footer and the about block.
import { api } from "../../shared/api";
import { LOCALES } from "../../shared/catalogs";
import { announceLanguage, currentLanguage, onLanguageChange, selectLanguage, translate } from "../../shared/i18n";
import type { Mode } from "../../shared/types";
import { readTheme, storeTheme, THEMES } from "../../theme/theme";
import { setNavLabels, showView } from "../navigation";
import { modeInForce, page } from "../state";
import { services, views } from "../views";
import { element, retranslateError, retranslateToasts, showError } from "../widgets";
import { renderAbout } from "./about";
import { renderLingWelcome } from "./ling-welcome";
import { modePicker } from "./mode-picker";
import { renderModuleList } from "./module-list";

function byId(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function setText(id: string, text: string): void {
  const found = byId(id);
  if (found) found.textContent = text;
}

function themeControl(): HTMLElement {
  const group = element("div", "segmented");
  group.setAttribute("role", "radiogroup");
  const stored = readTheme();
  for (const theme of THEMES) {
    const option = element("button", undefined, translate(`theme.${theme}`));
    option.type = "button";
    option.setAttribute("role", "radio");
    option.setAttribute("aria-checked", String(theme === stored));
    option.dataset.theme = theme;
    option.addEventListener("click", () => {
      storeTheme(theme);
      renderSettings();
    });
    group.append(option);
  }
  return group;
}

function renderFooter(): void {
  const info = page.info;
  if (!info) return;
  setText(
    "footer",
    info.config_path
      ? translate("app.footer", { version: info.version, path: info.config_path })
      : translate("about.version", { version: info.version }),
  );
}

function renderLanguageControl(): void {
  const select = byId("language-select") as HTMLSelectElement | null;
  if (!select || !page.info) return;
  const picked = page.info.language_picked;
  const system = element("option", undefined, translate("language.system"));
  system.value = "";
  system.selected = !picked;
  const options = LOCALES.map((locale) => {
    const option = element("option", undefined, locale.label);
    option.value = locale.code;
    option.selected = picked && locale.code === currentLanguage();
    return option;
  });
  select.replaceChildren(system, ...options);
}

/** Fills the settings view, the about block and the footer, and sets the tab labels. */
export function renderSettings(): void {
  setText("modules-heading", translate("modules.heading"));
  setText("mode-heading", translate("mode.heading"));
  setText("language-heading", translate("language.label"));
  setText("theme-heading", translate("theme.label"));
  byId("mode-slot")?.replaceChildren(modePicker(modeInForce(), changeMode));
  byId("theme-slot")?.replaceChildren(themeControl());
  renderFooter();
  setText("about-heading", translate("about.heading"));
  const about = byId("about-slot");
  if (about && page.info) renderAbout(about, page.info.version);
  services.updatePill?.refresh();
  setNavLabels();
  showView(page.current);
  renderLanguageControl();
}

const PANES = ["autostart", "ports", "connections", "extensions", "avmonitor", "ling"] as const;

// Hidden panes are drawn too: some draw only once their list has answered after being shown.
function redrawForLanguage(): void {
  renderSettings();
  renderModuleList();
  views.disk?.render?.();
  views.search?.render?.();
  for (const view of PANES) views[view]?.render?.();
  renderLingWelcome();
  retranslateToasts();
  retranslateError();
}

async function changeLanguage(value: string): Promise<void> {
  if (!page.info) return;
  page.info.language_picked = value !== "";
  try {
    const code = await api.setLanguage(value === "" ? null : value);
    page.info.language = code;
    announceLanguage(code);
    // The shell's word of the change may have come first, and the page followed it already.
    if (code === currentLanguage()) {
      renderLanguageControl();
      return;
    }
    selectLanguage(code);
    redrawForLanguage();
  } catch (error) {
    showError(error);
  }
}

/** The settings view's reaction to a picked mode. */
export async function changeMode(mode: Mode): Promise<void> {
  try {
    await api.setMode(mode);
  } catch (error) {
    showError(error);
    return;
  }
  page.mode = mode;
  document.body.dataset.mode = mode;
  Promise.resolve(views.disk?.setMode?.(mode)).catch(showError);
  if (page.current === "autostart" || page.current === "ling") views[page.current]?.render?.();
  byId("mode-slot")?.replaceChildren(modePicker(mode, changeMode));
}

/**
 * A language set elsewhere (the shell tells every window): the page redraws in it, and the choice
 * shown learns from the shell whether it was picked or is the system's.
 */
function followLanguage(): void {
  if (page.info) page.info.language = currentLanguage();
  redrawForLanguage();
  api
    .appInfo()
    .then((info) => {
      if (!page.info) return;
      page.info.language_picked = info.language_picked;
      renderLanguageControl();
    })
    .catch(() => {});
}

/** Listeners the settings view needs once per page. */
export function wireSettings(): void {
  const select = byId("language-select") as HTMLSelectElement | null;
  select?.addEventListener("change", () => void changeLanguage(select.value));
  onLanguageChange(followLanguage);
}
