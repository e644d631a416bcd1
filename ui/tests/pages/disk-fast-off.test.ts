// A drive that fast mode does not read says why, where the Disk tab would offer fast mode for it,
// and a scan of it that goes on without fast mode says so while it runs and once it is done.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { diskConfig, waitForResults, type DiskOptions } from "./disk-harness";
import { appInfo, browserSessions, type PageSession } from "./harness";

const sessions = browserSessions({ width: 1100, height: 900 });
let session: PageSession;

beforeAll(async () => {
  session = await sessions.get({ width: 1100, height: 900 });
});

const catalog = (language: string) =>
  JSON.parse(readFileSync(resolve(import.meta.dirname, `../../locales/${language}.json`), "utf8")) as Record<string, string>;
const english = catalog("en");
const said = (key: string, why: string, texts = english) => texts[key].replace("{why}", texts[`fast.why.${why}`]);

const volume = { total: 512e9, available: 250e9, available_for_user: 250e9 };
const row = { cloud: false, folder: false, granted: true, fast: true, answering: true, volume };
const targets = (fastOff: string | null) => [
  { ...row, id: "startup_disk", label: null, root: "/" },
  { ...row, id: "drive_m4", label: "m4", root: "/home/someone/m4", place: "/home/someone/m4", fast_off: fastOff },
];

async function open(disk: DiskOptions, language = "en"): Promise<Page> {
  const config = diskConfig(disk);
  config.appInfo = appInfo({ language });
  const { page, problems } = await session.open(config);
  await page.waitForSelector(".disk-toolbar, .disk-start:not(.loading)");
  expect(problems.errors).toEqual([]);
  return page;
}

const offer = (page: Page) => page.$eval(".disk-offer", (holder) => holder.textContent ?? "");

describe("a drive fast mode does not read", { timeout: 120000 }, () => {
  it("says why in place of the offer, each reason in its own words", async () => {
    const cases: Array<[string, string]> = [
      ["relative_mount", said("fast.off", "relative_mount")],
      ["several_daemons", said("fast.off", "several_daemons")],
      ["other_user", said("fast.off", "other_user")],
      ["no_daemon", said("fast.off", "no_daemon")],
      ["several_volumes", said("fast.off", "several_volumes")],
      ["not_ntfs", said("fast.off", "not_ntfs")],
      ["no_device", said("fast.off", "no_device")],
      ["not_answering", said("fast.off", "not_answering")],
      ["not_looked_at", said("fast.off", "not_looked_at")],
      // A word a later module may send reads as a reason all the same, never as a key.
      ["mounted_on_the_moon", said("fast.off", "unknown")],
    ];
    for (const [reason, text] of cases) {
      const page = await open({ state: "idle", targets: targets(reason) });
      // The startup disk is offered fast mode; the refused drive is not, and says why.
      await page.waitForSelector(".disk-offer .fast-chip");
      await page.click('.target-chip[data-target="drive_m4"]');
      await page.waitForSelector(".disk-offer .fast-off");
      expect(await offer(page), reason).toBe(text);
      expect(await page.$(".disk-offer .fast-chip")).toBeNull();
      expect(await page.isEnabled(".disk-scan")).toBe(true);
    }
    expect(english["fast.off"].includes("{why}")).toBe(true);
  });

  it("a drive that is never offered fast mode still says why, and is scanned all the same", async () => {
    // The drive's row, never offered fast mode, with the reason it gives or none.
    const rows = (fastOff: string | null) => {
      const [startup, drive] = targets(null);
      return [startup, { ...drive, fast: false, fast_off: fastOff }];
    };
    const page = await open({ state: "idle", targets: rows("relative_mount") });
    await page.click('.target-chip[data-target="drive_m4"]');
    await page.waitForSelector(".disk-offer .fast-off");
    expect(await offer(page)).toBe(said("fast.off", "relative_mount"));
    expect(await page.$(".disk-offer .fast-chip")).toBeNull();
    expect(await page.isEnabled(".disk-scan")).toBe(true);
    // A drive that is no fast-mode drive and has no reason says nothing.
    const plain = await open({ state: "idle", targets: rows(null) });
    await plain.click('.target-chip[data-target="drive_m4"]');
    await plain.waitForSelector('.target-chip[data-target="drive_m4"][aria-checked="true"]');
    expect(await offer(plain)).toBe("");
  });

  it("a scan that goes on without fast mode says so while it runs and when it is done, once", async () => {
    const page = await open({ state: "idle", scanMs: null, fastOff: "relative_mount", targets: targets(null) });
    await page.click('.target-chip[data-target="drive_m4"]');
    await page.waitForSelector(".disk-offer .fast-chip");
    await page.click(".disk-scan");
    const note = await page.waitForSelector(".disk-fast-off");
    expect(await note.textContent()).toBe(said("fast.off.scanning", "relative_mount"));
    // The progress line and Stop stay; the note is said once, not again by the offer.
    await page.waitForSelector(".disk-progress .disk-progress-text");
    expect(await page.$$eval(".fast-off, .disk-fast-off", (found) => found.length)).toBe(1);
    expect(await page.$(".disk-offer .fast-chip")).toBeNull();

    await page.evaluate(() => (window as any).__fakeDisk.finish());
    await waitForResults(page);
    await page.waitForSelector(".disk-fast-off");
    expect(await page.textContent(".disk-fast-off")).toBe(said("fast.off.scanned", "relative_mount"));
    expect(await page.$$eval(".fast-off, .disk-fast-off", (found) => found.length)).toBe(1);
    // The drive's row learnt it too: its chip is no longer offered.
    expect(await page.$(".disk-offer .fast-chip")).toBeNull();
  });

  it("reads in Japanese and Korean", async () => {
    for (const language of ["ja", "ko"]) {
      const texts = catalog(language);
      const page = await open({ state: "idle", targets: targets("relative_mount") }, language);
      await page.click('.target-chip[data-target="drive_m4"]');
      await page.waitForSelector(".disk-offer .fast-off");
      const text = await offer(page);
      expect(text, language).toBe(said("fast.off", "relative_mount", texts));
      expect(text).not.toBe(said("fast.off", "relative_mount"));
    }
  });
});
