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

  it("other pages", async () => {
    for (const name of ["quick", "peek", "break"]) await shoot(name, fakeConfig(), `/${name}.html`, async () => {});
  });
});
