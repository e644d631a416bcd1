// Not a check: writes pictures of the pages for a person to look at, when BRISKLET_SCREENSHOTS
// names a folder (npm run screenshots).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import { appInfo, fakeConfig, launchChromium, PageSession, waitForStart, type FakeConfig } from "./harness";

const folder = process.env.BRISKLET_SCREENSHOTS;

const CRASHES = [
  { time: 1714000000, version: "0.3.0", channel: "official", os: "windows-11", thread: "main", at: "app/src/tray.rs:120:9" },
  { time: 1716000000, version: "0.3.0", channel: "official", os: "windows-11", thread: "scan", at: "disk/src/walk.rs:88:14" },
];

describe.skipIf(!folder)("screenshots", () => {
  let browser: Browser;
  beforeAll(async () => {
    mkdirSync(folder!, { recursive: true });
    browser = await launchChromium();
  });
  afterAll(() => browser?.close());

  async function shoot(name: string, config: FakeConfig, path: string, act: (page: Page) => Promise<void>) {
    for (const colorScheme of ["light", "dark"] as const) {
      for (const width of [880, 600]) {
        const session = await PageSession.start(browser, { colorScheme, width });
        const { page } = await session.open(config, path);
        await act(page);
        await page.waitForTimeout(150);
        await page.screenshot({ path: join(folder!, `${name}-${colorScheme}-${width}.png`), fullPage: true });
        await page.screenshot({ path: join(folder!, `${name}-${colorScheme}-${width}-top.png`) });
        await session.close();
      }
    }
  }

  it("main page", async () => {
    const modules = fakeConfig().modules;
    modules.find((m) => m.manifest.id === "network.ports")!.enabled = false;
    modules.find((m) => m.manifest.id === "network.ports")!.status = { kind: "stopped" };
    modules.find((m) => m.manifest.id === "browser.extensions")!.status = {
      kind: "failed",
      error: { key: "error.module.not_running", params: { id: "browser.extensions" } },
    };
    const config = fakeConfig({ modules, crashRecords: CRASHES, appInfo: appInfo({ mode: "pro" }) });
    await shoot("settings", config, "/index.html", async (page) => {
      await waitForStart(page);
      await page.click("#tab-settings");
    });
    await shoot("disk", config, "/index.html", async (page) => {
      await waitForStart(page);
      await page.evaluate(() => (window as any).__brisklet.invoke("nope").catch(() => {}));
    });
  });

  it("onboarding", async () => {
    const config = fakeConfig({ appInfo: appInfo({ mode: null, needs_onboarding: true, stats_chosen: false }) });
    await shoot("consent", config, "/index.html", (page) => page.waitForSelector(".onboarding").then(() => {}));
    await shoot("mode", config, "/index.html", async (page) => {
      await page.click(".onboarding .primary");
    });
  });

  it("banners", async () => {
    const firstRun = fakeConfig({ appInfo: appInfo({ mode: null, needs_onboarding: true }) });
    await shoot("welcome", firstRun, "/index.html", async (page) => {
      await page.click(".onboarding .primary");
      await page.click(".onboarding .dialog-buttons .primary");
      await waitForStart(page);
    });
    const failing = fakeConfig({
      failures: { set_module_toggle: { error: { key: "error.config.write", params: { detail: "the disk is full" } } } },
    });
    await shoot("error", failing, "/index.html", async (page) => {
      await waitForStart(page);
      await page.click("#tab-settings");
      await page.click('[data-module="disk.usage"] input[data-toggle=duplicates]');
      await page.waitForSelector("#error-banner:not([hidden])");
    });
  });

  it("security panes", async () => {
    await shoot("panes", fakeConfig(), "/index.html", async (page) => {
      await waitForStart(page);
      await page.click("#tab-security");
    });
  });

  it("bubble and confirmation", async () => {
    const modules = fakeConfig().modules;
    modules.find((m) => m.manifest.id === "autostart.items")!.status = { kind: "needs_permission", permission: "elevated" };
    await shoot("bubble", fakeConfig({ modules }), "/index.html", async (page) => {
      await waitForStart(page);
      await page.click("#tab-settings");
      await page.hover('[data-module="disk.usage"] button.info');
    });
    await shoot("confirm", fakeConfig(), "/index.html", async (page) => {
      await waitForStart(page);
      await page.click("#tab-settings");
      await page.click('[data-module="disk.usage"] [data-action]');
      await page.waitForSelector("dialog.confirm");
    });
  });

  it("other languages", async () => {
    const japanese = fakeConfig({ appInfo: appInfo({ language: "ja", language_picked: true, mode: "pro" }), crashRecords: CRASHES });
    await shoot("settings-ja", japanese, "/index.html", async (page) => {
      await waitForStart(page);
      await page.click("#tab-settings");
    });
    const consentKo = fakeConfig({ appInfo: appInfo({ language: "ko", mode: null, needs_onboarding: true }) });
    await shoot("consent-ko", consentKo, "/index.html", (page) => page.waitForSelector(".onboarding").then(() => {}));
  });

  it("search and preview", async () => {
    const hits = [
      { path: "/home/me/Documents/report.docx", name: "report.docx", folder: "~/Documents", is_dir: false, size: 48213, modified: 1714000000 },
      { path: "/home/me/Documents/reports", name: "reports", folder: "~/Documents", is_dir: true, size: null, modified: 1713000000 },
      { path: "/srv/archive/2023/quarterly/finance/north-east/region-reports/old-report.pdf", name: "old-report.pdf", folder: "/srv/archive/2023/quarterly/finance/north-east/region-reports", is_dir: false, size: 912000, modified: 1690000000 },
    ];
    const emitHits = (page: Page) =>
      page.evaluate((h) => (window as any).__fake.emit("module-event", { module: "search.files", name: "results", payload: { id: 1, hits: h, more: false, reading: false } }), hits);
    const searching = fakeConfig({
      results: { "search.files.search": { id: 1 }, "search.files.places": { disks: [], app_data: true, folder: null } },
      answers: { quick_focus: null, quick_resize: null },
    });
    await shoot("search", searching, "/index.html", async (page) => {
      await waitForStart(page);
      await page.click("#tab-search");
      await page.fill(".search-query", "report");
      await page.waitForTimeout(300);
      await emitHits(page);
    });
    await shoot("quick-results", searching, "/quick.html", async (page) => {
      await page.waitForSelector(".quick-query");
      await page.fill(".quick-query", "report");
      await page.waitForTimeout(200);
      await emitHits(page);
      await page.keyboard.press("ArrowDown");
    });
    const doc = {
      kind: "sheets",
      sheets: [{ name: "Budget", rows: [[1, ["Item", "Amount", "Note"]], [2, ["Rent", "1200", "Paid on the 1st"]], [4, ["Travel", "300"]]], more: true }],
      more: false,
    };
    const peekAnswers = { peek_current: { seq: 1, path: "/home/me/budget.xlsx", name: "budget.xlsx", native: false, from_internet: false }, peek_document: doc };
    await shoot("peek-sheet", fakeConfig({ answers: peekAnswers }), "/peek.html", (page) => page.waitForSelector(".peek-grid").then(() => {}));
    const internet = { peek_current: { seq: 1, path: "/home/me/setup.msi", name: "setup.msi", native: true, from_internet: true }, peek_document: null };
    await shoot("peek-internet", fakeConfig({ answers: internet }), "/peek.html", (page) => page.waitForSelector(".peek-message").then(() => {}));
  }, 300_000);

  it("other pages", async () => {
    for (const name of ["quick", "peek", "break"]) await shoot(name, fakeConfig(), `/${name}.html`, async () => {});
  });
});
