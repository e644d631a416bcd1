// The main page's start-up, its views and tabs, and navigation asked for by native code.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { ModuleInfo } from "../../src/shared/types";
import { allModules } from "../fixtures/modules";
import { appInfo, browserSessions, calls, fakeConfig, isDiskViewCall, isFastStatus, waitForStart, type FakeConfig } from "./harness";

const sessions = browserSessions({}, { width: 1280 }, { width: 760 }, { width: 560 });

async function start(config: FakeConfig = fakeConfig()): Promise<{ page: Page; errors: string[] }> {
  const { page, problems } = await sessions.open(config);
  await waitForStart(page);
  return { page, errors: problems.errors };
}

function modulesRunning(running: string[]): ModuleInfo[] {
  return allModules().map((info) =>
    running.includes(info.manifest.id) ? info : { ...info, enabled: false, status: { kind: "stopped" } },
  );
}

async function visibleViews(page: Page): Promise<string[]> {
  return page.$$eval("section.view", (sections) => sections.filter((s) => !(s as HTMLElement).hidden).map((s) => s.id));
}

async function visibleTabs(page: Page): Promise<string[]> {
  return page.$$eval(".tabs button", (tabs) => tabs.filter((t) => !(t as HTMLElement).hidden).map((t) => t.id));
}

async function selectedTab(page: Page): Promise<string | undefined> {
  return page.$eval(".tabs", (tabs) => tabs.querySelector("[aria-selected=true]")?.id);
}

async function usageCounts(page: Page): Promise<string[]> {
  return (await calls(page)).filter((c) => c.command === "count_usage").map((c) => c.args.key as string);
}

describe("start-up", () => {
  const viewsCode = /\/assets\/start-[^/]+\.js$/;

  it("draws its first frame before it fetches the views' code", async () => {
    // Registered before the page's own scripts: runs as the page's first frame begins.
    const firstFrame = "requestAnimationFrame(() => { window.__firstFrame = performance.now(); });";
    const { page, errors } = await start(fakeConfig({ scripts: [firstFrame] }));
    const order = await page.evaluate((pattern) => {
      const code = new RegExp(pattern);
      return {
        frame: (window as unknown as { __firstFrame?: number }).__firstFrame,
        fetched: performance.getEntriesByType("resource").find((entry) => code.test(entry.name))?.startTime,
      };
    }, viewsCode.source);
    expect(order.frame).toBeDefined();
    expect(order.fetched).toBeDefined();
    expect(order.fetched!).toBeGreaterThan(order.frame!);
    expect(errors).toEqual([]);
  });

  it("says in the banner when the views' code cannot be fetched", async () => {
    const session = await sessions.get();
    await session.page.route(viewsCode, (route) => route.abort());
    try {
      const { page } = await sessions.open(fakeConfig());
      await page.waitForSelector("#error-banner:not([hidden])");
      expect(await page.textContent("#error-banner")).toMatch(/^The page cannot start: .+/);
    } finally {
      await session.page.unroute(viewsCode);
    }
  });

  it("asks for the app, its modules, the shortcut's state, crashes, the update status and a pending view, in this order", async () => {
    const { page, errors } = await start();
    expect((await calls(page)).filter((c) => !isDiskViewCall(c) && !isFastStatus(c)).map((c) => c.command)).toEqual([
      "app_info",
      "list_modules",
      "shortcut_state",
      "list_modules",
      "crash_records",
      "module_call",
      "take_pending_view",
    ]);
    expect(errors).toEqual([]);
    expect(await page.getAttribute("html", "lang")).toBe("en");
    expect(await page.getAttribute("html", "class")).toBe("windows");
    expect(await page.getAttribute("body", "data-mode")).toBe("companion");
    expect(await visibleViews(page)).toEqual(["disk-view"]);
    expect(await selectedTab(page)).toBe("tab-disk");
    expect(await page.textContent("#tab-security .label")).toBe("Security");
    expect(await page.getAttribute("#tab-settings", "title")).toBe("Settings");
    expect(await page.textContent("#pane-avmonitor")).toBe("Camera & mic");
    expect(await page.isVisible("#footer")).toBe(false);
  });

  it("shows a start-up failure in the banner", async () => {
    const { page } = await start(fakeConfig({ failures: { crash_records: { error: "no data folder" } } }));
    // A failure to read the crash records counts as no records.
    expect(await page.isVisible("#error-banner")).toBe(false);
    const { page: failing } = await sessions.open(fakeConfig({ failures: { list_modules: { error: "host gone" } } }));
    await failing.waitForSelector("#error-banner:not([hidden])");
    expect(await failing.textContent("#error-banner")).toBe("Something went wrong: host gone");
  });

  it("shows the pro mode's footer with the version", async () => {
    const { page } = await start(fakeConfig({ appInfo: appInfo({ mode: "pro" }) }));
    expect(await page.getAttribute("body", "data-mode")).toBe("pro");
    expect(await page.textContent("#footer")).toBe("Brisklet 0.3.0");
  });
});

describe("views and tabs", () => {
  it("counts a change of view, and the security tab opens the remembered pane", async () => {
    const { page } = await start();
    await page.click("#tab-settings");
    expect(await visibleViews(page)).toEqual(["settings-view"]);
    await page.click("#tab-settings");
    await page.click("#tab-security");
    expect(await visibleViews(page)).toEqual(["avmonitor-view"]);
    expect(await page.isVisible("#security-nav")).toBe(true);
    expect(await page.getAttribute("#pane-avmonitor", "aria-selected")).toBe("true");
    await page.click("#pane-ports");
    expect(await page.evaluate(() => localStorage.getItem("brisklet.securityPane"))).toBe("ports");
    await page.click("#tab-disk");
    expect(await page.isVisible("#security-nav")).toBe(false);
    await page.click("#tab-security");
    expect(await visibleViews(page)).toEqual(["ports-view"]);
    expect(await selectedTab(page)).toBe("tab-security");
    expect(await usageCounts(page)).toEqual(["page.settings", "page.avmonitor", "page.ports", "page.disk", "page.ports"]);
  });

  it.each([
    { running: ["disk.usage", "search.files"], tabs: ["tab-disk", "tab-search", "tab-settings"], panes: [] },
    {
      running: ["privacy.camera_mic", "pet.desktop"],
      tabs: ["tab-security", "tab-ling", "tab-settings"],
      panes: ["pane-avmonitor"],
    },
    { running: ["reminder.break", "network.ports", "browser.extensions"], tabs: ["tab-security", "tab-ling", "tab-settings"], panes: ["pane-ports", "pane-extensions"] },
  ])("offers only the views whose modules run: $running", async ({ running, tabs, panes }) => {
    const { page } = await start(fakeConfig({ modules: modulesRunning(running) }));
    expect(await visibleTabs(page)).toEqual(tabs);
    const shownPanes = await page.$$eval("#security-nav button", (b) => b.filter((x) => !(x as HTMLElement).hidden).map((x) => x.id));
    expect(shownPanes).toEqual(panes);
    if (tabs.includes("tab-security")) {
      await page.click("#tab-security");
      expect(await visibleViews(page)).toEqual([panes[0].replace("pane-", "") + "-view"]);
    }
  });

  it("keeps each view's own scroll position", async () => {
    const { page } = await start();
    await page.click("#tab-settings");
    const scrolled = await page.evaluate(() => {
      window.scrollTo(0, 300);
      return window.scrollY;
    });
    expect(scrolled).toBeGreaterThan(0);
    // The tabs stay in sight while the page scrolls: clicked as they are.
    await page.click("#tab-disk");
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    await page.click("#tab-settings");
    expect(await page.evaluate(() => window.scrollY)).toBe(scrolled);
  });

  it("falls back to settings, uncounted, when the disk module is not running", async () => {
    const { page } = await start(fakeConfig({ modules: modulesRunning(["search.files"]) }));
    expect(await visibleViews(page)).toEqual(["settings-view"]);
    expect(await usageCounts(page)).toEqual([]);
  });

  it("hides the tab of a module turned off in the settings and offers it again when on", async () => {
    const { page } = await start();
    await page.click("#tab-settings");
    await page.click('[data-module="disk.usage"] .module-head input.switch');
    await page.waitForSelector("#tab-disk", { state: "hidden" });
    expect(await visibleViews(page)).toEqual(["settings-view"]);
    await page.click('[data-module="disk.usage"] .module-head input.switch');
    await page.waitForSelector("#tab-disk", { state: "visible" });
    expect(await usageCounts(page)).toEqual(["page.settings"]);
  });
});

describe("a page loaded again after its process ended", () => {
  it("comes back at the view it showed, uncounted, and at the first view when that one is gone", async () => {
    const { page } = await start();
    await page.click("#tab-security");
    await page.click("#pane-ports");
    await page.reload();
    await waitForStart(page);
    expect(await visibleViews(page)).toEqual(["ports-view"]);
    expect(await page.getAttribute("#pane-ports", "aria-selected")).toBe("true");
    expect(await usageCounts(page)).toEqual([]);

    const { page: later } = await start(fakeConfig({ modules: modulesRunning(["disk.usage"]) }));
    await later.evaluate(() => history.replaceState(null, "", "#ports"));
    await later.reload();
    await waitForStart(later);
    expect(await visibleViews(later)).toEqual(["disk-view"]);
  });
});

describe("navigation from native code", () => {
  it("opens the pending view of a window that was just built", async () => {
    const { page } = await start(fakeConfig({ pendingView: "autostart" }));
    expect(await visibleViews(page)).toEqual(["autostart-view"]);
    expect(await selectedTab(page)).toBe("tab-security");
    expect(await page.getAttribute("#pane-autostart", "aria-selected")).toBe("true");
  });

  it("follows navigate events to available views only", async () => {
    const modules = modulesRunning(["disk.usage", "pet.desktop"]);
    const { page } = await start(fakeConfig({ modules }));
    const navigate = (view: string) => page.evaluate((v) => (window as any).__fake.emit("navigate", v), view);
    await navigate("autostart");
    expect(await visibleViews(page)).toEqual(["disk-view"]);
    await navigate("ling");
    expect(await visibleViews(page)).toEqual(["ling-view"]);
    await navigate("update");
    await navigate("nonsense");
    expect(await visibleViews(page)).toEqual(["ling-view"]);
    await navigate("settings");
    expect(await visibleViews(page)).toEqual(["settings-view"]);
  });
});

describe("title bar and column at each width", () => {
  async function box(page: Page, selector: string) {
    return (await page.locator(selector).boundingBox())!;
  }

  // The pill sits beside the tabs in a wide window and below them at 760 px or less, even when
  // the icon-only tabs would leave room for it; the banner and the pane strip line up with the
  // centred view column in a wide window.
  it.each([
    { width: 1280, pillBelow: false },
    { width: 760, pillBelow: true },
    { width: 560, pillBelow: true },
  ])("lays out the page at $width px", async ({ width, pillBelow }) => {
    const { page } = await sessions.open(fakeConfig(), { width });
    await waitForStart(page);
    await page.evaluate(() => {
      const pill = document.getElementById("update-pill")!;
      pill.textContent = "Brisklet 0.4.0";
      pill.hidden = false;
      (window as any).__brisklet.invoke("nope").catch((error: unknown) => {
        const banner = document.getElementById("error-banner")!;
        banner.textContent = String(error);
        banner.hidden = false;
      });
    });
    await page.click("#tab-security");
    await page.waitForSelector("#error-banner:not([hidden])");
    const tabs = await box(page, ".tabs");
    const pill = await box(page, "#update-pill");
    expect(pill.y >= tabs.y + tabs.height).toBe(pillBelow);
    const view = await box(page, "#avmonitor-view");
    expect((await box(page, "#error-banner")).x).toBeCloseTo(view.x, 0);
    expect((await box(page, "#security-nav")).x).toBeCloseTo(view.x, 0);
    expect((await box(page, "#error-banner")).width).toBeCloseTo(view.width, 0);
  });
});
