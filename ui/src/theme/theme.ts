import { setWindowTheme, type ThemeName } from "../shared/bridge";
import { readStored, writeStored } from "../shared/storage";

export type Theme = "system" | ThemeName;

export const THEMES: readonly Theme[] = ["system", "light", "dark"];

const THEME_KEY = "brisklet.theme";

export function readTheme(): Theme {
  const stored = readStored(THEME_KEY);
  return stored === "light" || stored === "dark" ? stored : "system";
}

export function applyTheme(theme: Theme = readTheme()): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  setWindowTheme(theme === "system" ? null : theme);
}

export function storeTheme(theme: Theme): void {
  writeStored(THEME_KEY, theme === "system" ? null : theme);
  applyTheme(theme);
}

// Another window of the program changed the theme: follow it at once.
globalThis.addEventListener?.("storage", (event: StorageEvent) => {
  if (event.key === THEME_KEY || event.key === null) applyTheme();
});
