// Which views are available, which one shows, and the tabs and security panes that lead to them.
import { api } from "../shared/api";
import { translate } from "../shared/i18n";
import { readStored, writeStored } from "../shared/storage";
import type { ModuleInfo } from "../shared/types";
import { syncLingWelcome } from "./settings/ling-welcome";
import { followFastMode } from "./settings/module-list";
import { isPane, isViewName, page, PANES, TABS, VIEW_NAMES, type TabName, type ViewName } from "./state";
import { makers, views } from "./views";

const PANE_KEY = "brisklet.securityPane";

/** The module whose running makes each view available (ling has a rule of its own). */
const VIEW_MODULES: Partial<Record<ViewName, string>> = {
  disk: "disk.usage",
  search: "search.files",
  autostart: "autostart.items",
  ports: "network.ports",
  connections: "network.connections",
  extensions: "browser.extensions",
  avmonitor: "privacy.camera_mic",
};

/** Views told to hide whenever another view shows. */
const HIDING_VIEWS: readonly ViewName[] = ["disk", "search", "avmonitor", "ling", "connections"];
/** Views told to show only when the page shows them. */
const SHOWING_VIEWS: readonly ViewName[] = ["autostart", "ports", "extensions"];

export function tabOf(view: ViewName): TabName {
  return isPane(view) ? "security" : (view as TabName);
}

function section(view: ViewName): HTMLElement | null {
  return document.getElementById(`${view}-view`);
}

function lingAvailable(running: Set<string>): boolean {
  const test = makers.LingView?.isAvailable;
  if (test) return test.call(makers.LingView, running);
  return running.has("pet.desktop") || running.has("reminder.break");
}

export function availableViews(modules: ModuleInfo[]): Set<ViewName> {
  const running = new Set(modules.filter((m) => m.status.kind === "running").map((m) => m.manifest.id));
  const available = new Set<ViewName>(["settings"]);
  for (const view of VIEW_NAMES) {
    const id = VIEW_MODULES[view];
    if (id && running.has(id)) available.add(view);
  }
  if (lingAvailable(running)) available.add("ling");
  return available;
}

function tellViews(): void {
  for (const view of SHOWING_VIEWS) if (view === page.current) views[view]?.show?.();
  for (const view of HIDING_VIEWS) {
    if (view === page.current) views[view]?.show?.();
    else views[view]?.hide?.();
  }
}

function markTabs(): void {
  const selectedTab = tabOf(page.current);
  for (const tab of TABS) {
    document.getElementById(`tab-${tab}`)?.setAttribute("aria-selected", String(tab === selectedTab));
  }
  const strip = document.getElementById("security-nav");
  if (strip) strip.hidden = !isPane(page.current);
  for (const pane of PANES) {
    document.getElementById(`pane-${pane}`)?.setAttribute("aria-selected", String(pane === page.current));
  }
}

/** Makes a view current and shows it; a change of view is counted unless `counted` is false. */
/** Where each view was scrolled to when another was shown: each comes back where it was left. */
const scrolledTo = new Map<ViewName, number>();

export function showView(view: ViewName, counted = true): void {
  const changed = view !== page.current;
  if (changed) {
    scrolledTo.set(page.current, window.scrollY);
    if (counted) api.countUsage(`page.${view}`);
    page.current = view;
  }
  for (const name of VIEW_NAMES) {
    const shown = section(name);
    if (shown) shown.hidden = name !== page.current;
  }
  if (changed) window.scrollTo(0, scrolledTo.get(view) ?? 0);
  markTabs();
  // Kept in the page's address, so that a page loaded again after its process ended comes back here.
  history.replaceState(null, "", `#${page.current}`);
  if (isPane(page.current)) writeStored(PANE_KEY, page.current);
  tellViews();
  if (page.current === "settings") followFastMode();
  syncLingWelcome(page.current);
}

export function showTab(tab: TabName): void {
  if (tab !== "security") {
    showView(tab);
    return;
  }
  const remembered = readStored(PANE_KEY);
  if (isViewName(remembered) && isPane(remembered) && page.available.has(remembered)) {
    showView(remembered);
    return;
  }
  showView(PANES.find((pane) => page.available.has(pane)) ?? "settings");
}

function showAvailableTabs(): void {
  const hide = (id: string, hidden: boolean) => {
    const found = document.getElementById(id);
    if (found) found.hidden = hidden;
  };
  hide("tab-disk", !page.available.has("disk"));
  hide("tab-search", !page.available.has("search"));
  hide("tab-ling", !page.available.has("ling"));
  hide("tab-security", !PANES.some((pane) => page.available.has(pane)));
  for (const pane of PANES) hide(`pane-${pane}`, !page.available.has(pane));
}

/** Reads the module list again and offers exactly the views whose modules run. */
export async function checkAvailability(): Promise<void> {
  const modules = await api.listModules();
  page.available = availableViews(modules);
  showAvailableTabs();
  const byId = new Map(modules.map((m) => [m.manifest.id, m]));
  views.disk?.setToggles?.(byId.get("disk.usage")?.toggles ?? {});
  page.connectionsLive = byId.get("network.connections")?.toggles.live ?? false;
  if (!page.available.has(page.current)) {
    showView(page.available.has("disk") ? "disk" : "settings", false);
    return;
  }
  showView(page.current);
}

/** Sets the translated labels of the tabs and the security panes. */
export function setNavLabels(): void {
  for (const tab of TABS) {
    const button = document.getElementById(`tab-${tab}`);
    if (!button) continue;
    const label = translate(`nav.${tab}`);
    button.title = label;
    const span = button.querySelector(".label");
    if (span) span.textContent = label;
  }
  for (const pane of PANES) {
    const button = document.getElementById(`pane-${pane}`);
    if (button) button.textContent = translate(`nav.${pane}`);
  }
}

/** The view a page address's fragment ("#search") names, when it is available. */
export function addressedView(hash: string): ViewName | null {
  const named = hash.slice(1);
  return isViewName(named) && page.available.has(named) ? named : null;
}

/** Handles a view name that native code asked for. */
export function navigateTo(name: unknown, openUpdateDialog: () => void): void {
  if (name === "update") {
    openUpdateDialog();
    return;
  }
  if (isViewName(name) && page.available.has(name)) showView(name);
}

export function wireNavigation(): void {
  for (const tab of TABS) {
    document.getElementById(`tab-${tab}`)?.addEventListener("click", () => showTab(tab));
  }
  for (const pane of PANES) {
    document.getElementById(`pane-${pane}`)?.addEventListener("click", () => showView(pane));
  }
}
