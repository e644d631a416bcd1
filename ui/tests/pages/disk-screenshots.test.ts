// Not a check: pictures of the Disk tab for a person to look at, when BRISKLET_SCREENSHOTS names a
// folder (npm run screenshots).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import type { Mode } from "../../src/shared/types";
import { diskConfig, waitForResults, type DiskOptions } from "./disk-harness";
import { appInfo, launchChromium, PageSession } from "./harness";

const folder = process.env.BRISKLET_SCREENSHOTS;

describe.skipIf(!folder)("disk screenshots", () => {
  let browser: Browser;
  beforeAll(async () => {
    mkdirSync(folder!, { recursive: true });
    browser = await launchChromium();
  });
  afterAll(() => browser?.close());

  async function shoot(
    name: string,
    disk: DiskOptions,
    mode: Mode,
    act: (page: Page) => Promise<void>,
    widths = [600, 1280],
    hold: string[] = [],
  ) {
    for (const colorScheme of ["light", "dark"] as const) {
      for (const width of widths) {
        const session = await PageSession.start(browser, { colorScheme, width, height: 900 });
        const { page } = await session.open({ ...diskConfig(disk, { mode }), hold });
        await act(page);
        await page.waitForTimeout(700);
        await page.screenshot({ path: join(folder!, `disk-${name}-${mode}-${colorScheme}-${width}.png`), fullPage: false });
        await session.close();
      }
    }
  }

  it("start and progress", async () => {
    await shoot("start", { state: "idle" }, "companion", (page) => page.waitForSelector(".disk-scan").then(() => {}));
    // The module has not answered its targets yet.
    await shoot(
      "loading",
      { state: "idle" },
      "companion",
      (page) => page.waitForSelector(".disk-start.loading").then(() => {}),
      undefined,
      ["module_call:disk.usage.targets"],
    );
    await shoot("scanning", { state: "idle", scanMs: null }, "companion", async (page) => {
      await page.click(".disk-scan");
      await page.waitForSelector(".disk-progress");
    });
  }, 300000);

  it("sections", async () => {
    const photos = 30000;
    for (const mode of ["companion", "pro"] as const) {
      await shoot("chart", { state: "done", photos }, mode, async (page) => {
        await waitForResults(page);
        await page.click('[data-section="chart"]');
        await page.click("details.changes summary");
      });
      await shoot("map", { state: "done", photos }, mode, async (page) => {
        await waitForResults(page);
        await page.click('[data-section="map"]');
        await page.waitForFunction(() => document.querySelector(".map-status")?.textContent !== "");
        await page.waitForTimeout(400);
        await page.mouse.move(300, 520);
      });
    }
    await shoot("large", { state: "done", photos }, "pro", async (page) => {
      await waitForResults(page);
      await page.click('[data-section="large"]');
    });
    await shoot("duplicates", { state: "done", photos, duplicateMs: 50 }, "pro", async (page) => {
      await waitForResults(page);
      await page.click('[data-section="duplicates"]');
      await page.click(".dup-start");
      await page.waitForSelector(".dup-done");
    });
  }, 600000);

  it("a copy trashed from a group of three, in each language", async () => {
    for (const language of ["en", "ja", "ko"]) {
      const session = await PageSession.start(browser, { colorScheme: "light", width: 1100, height: 900 });
      const config = diskConfig({ state: "done", photos: 40, thirdCopy: true, duplicateMs: 50 }, { mode: "pro" });
      config.appInfo = appInfo({ mode: "pro", language });
      const { page } = await session.open(config);
      await waitForResults(page);
      await page.click('[data-section="duplicates"]');
      await page.click(".dup-start");
      await page.waitForSelector(".dup-done");
      const node = await page.evaluate(() => (window as any).__fakeDisk.find("holiday (1).mov"));
      await page.click(`.dup-group .file-row[data-node="${node}"] .danger`);
      await page.click("dialog.confirm .primary");
      await page.waitForSelector(".toast");
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(folder!, `disk-trashed-copy-${language}.png`) });
      await session.close();
    }
  }, 300000);
});
