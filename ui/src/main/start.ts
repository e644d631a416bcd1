// The main window's start-up, views and navigation from native code, loaded once the page has
// painted its first frame (main.ts).
import "../menu/menu";
import { api, onNavigate } from "../shared/api";
import { keepTabInPage } from "../shared/focus";
import { currentPlatform, matchLanguage, selectLanguage, setPlatform } from "../shared/i18n";
import type { Mode } from "../shared/types";
import { applyTheme } from "../theme/theme";
import { addressedView, checkAvailability, navigateTo, showView, wireNavigation } from "./navigation";
import { showLingWelcome } from "./settings/ling-welcome";
import { mountModuleList } from "./settings/module-list";
import { applyOnboarding, runOnboarding } from "./settings/onboarding";
import { renderSettings, wireSettings } from "./settings/settings";
import { modeInForce, page } from "./state";
import { makers, services, views, type LiveUpdates } from "./views";
import { showError, showToast } from "./widgets";

function section(id: string): HTMLElement {
  const found = document.getElementById(id);
  if (!found) throw `the page has no element ${id}`;
  return found;
}

async function onboardIfNeeded(): Promise<void> {
  const info = page.info!;
  page.firstRun = info.needs_onboarding && info.mode === null;
  page.mode = info.mode;
  if (!info.needs_onboarding) return;
  const repeat = info.mode !== null;
  const answers = await runOnboarding(info.mode, repeat, info.stats_chosen, info.packaged, info.mac_store);
  await applyOnboarding(answers);
  page.mode = answers.mode;
}

const connectionsLive: LiveUpdates = {
  get: () => page.connectionsLive,
  set: async (value: boolean) => {
    await api.setModuleToggle("network.connections", "live", value);
    page.connectionsLive = value;
  },
};

function isPro(): boolean {
  return page.mode === "pro";
}

async function makeViews(): Promise<void> {
  const m = makers;
  if (m.DiskView) views.disk = new m.DiskView(section("disk-view"), currentPlatform(), modeInForce());
  if (m.AutostartView) views.autostart = new m.AutostartView(section("autostart-view"));
  if (m.PortsView) views.ports = new m.PortsView(section("ports-view"), isPro);
  if (m.ExtensionsView) views.extensions = new m.ExtensionsView(section("extensions-view"));
  if (m.SearchView) views.search = new m.SearchView(section("search-view"));
  if (m.AvmonitorView) views.avmonitor = new m.AvmonitorView(section("avmonitor-view"));
  if (m.LingView) {
    const info = page.info!;
    views.ling = new m.LingView(section("ling-view"), () => ({ mode: modeInForce(), mac_store: info.mac_store }));
  }
  await views.avmonitor?.init?.();
  await views.search?.init?.();
  if (m.ConnectionsView) {
    views.connections = new m.ConnectionsView(section("connections-view"), isPro, connectionsLive);
  }
}

async function mountUpdatePill(): Promise<void> {
  if (!makers.UpdatePill) return;
  const pill = new makers.UpdatePill(section("update-pill") as HTMLButtonElement, showToast);
  services.updatePill = pill;
  await Promise.resolve(pill.mount()).catch(showError);
}

function handleNavigate(name: unknown): void {
  navigateTo(name, () => services.updatePill?.openDialog());
}

async function startUp(): Promise<void> {
  const address = location.hash;
  applyTheme();
  page.info = await api.appInfo();
  setPlatform(page.info.platform);
  document.documentElement.classList.add(currentPlatform());
  selectLanguage(matchLanguage(page.info.language));
  await onboardIfNeeded();
  document.body.dataset.mode = modeInForce();
  wireNavigation();
  wireSettings();
  await mountModuleList(section("module-list"), section("error-banner"), checkAvailability, {
    "pet.desktop": { labelKey: "nav.ling", show: () => showView("ling") },
    "reminder.break": { labelKey: "nav.ling", show: () => showView("ling") },
  });
  await makeViews();
  await checkAvailability();
  // A page loaded again after its process ended comes back at the view it showed.
  const before = addressedView(address);
  if (before) showView(before, false);
  page.crashRecords = await api.crashRecords().catch(() => []);
  renderSettings();
  if (page.firstRun && (page.mode as Mode | null) === "companion") showLingWelcome(() => showView("ling"));
  // Mounted before the pending view is taken, so that a pending "update" finds the release in place.
  await mountUpdatePill();
  await onNavigate(handleNavigate);
  handleNavigate(await api.takePendingView().catch(() => null));
  if (page.available.has("disk")) await Promise.resolve(views.disk?.init?.()).catch(showError);
}

export function start(): void {
  keepTabInPage();
  startUp().catch(showError);
}
