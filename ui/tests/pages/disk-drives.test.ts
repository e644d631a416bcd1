// The Disk tab following its drives on Playwright's clock: a drive that stops or answers again,
// read when the view shows, a target is picked or the target menu opens, and every few seconds
// only while the target shown does not answer; and how a drive that does not answer looks.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { SILENT_POLL_MS } from "../../src/views/disk/types";
import { diskCalls, diskConfig, waitForResults, type DiskOptions } from "./disk-harness";
import { browserSessions, type PageSession } from "./harness";

const sessions = browserSessions({ width: 1100, height: 900 });
let session: PageSession;

beforeAll(async () => {
  session = await sessions.get({ width: 1100, height: 900 });
  await session.page.clock.install({ time: new Date("2026-03-02T10:00:00Z") });
});

const english = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../locales/en.json"), "utf8")) as Record<string, string>;
const TARGETS = "module_call:disk.usage.targets";
const volume = { total: 512e9, available: 250e9, available_for_user: 250e9 };
const row = { cloud: false, folder: false, granted: true, fast: true, answering: true };
// The stopped drive's row says fast, which the module never sends for it: the page must still
// not offer fast mode.
const stopped = { ...row, id: "drive_x", label: "Dropbox", root: "/home/someone/Dropbox", volume: null, answering: false };
const targets = () => [
  { ...row, id: "startup_disk", label: null, root: "/", volume },
  { ...stopped },
  { ...row, id: "cloud_box", label: "Box", root: "/home/someone/Box", volume: null, cloud: true, fast: false },
];

async function open(disk: DiskOptions): Promise<Page> {
  await session.page.clock.resume();
  const { page, problems } = await session.open(diskConfig({ targets: targets(), ...disk }));
  await page.waitForSelector(".disk-toolbar, .disk-start:not(.loading)");
  // Once drawn, time stands still unless a test moves it.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  expect(problems.errors).toEqual([]);
  return page;
}

const targetReads = async (page: Page) => (await diskCalls(page)).filter((c) => c.method === "targets").length;
const waiting = (page: Page) => page.evaluate((key) => (window as any).__fake.waiting(key).length as number, TARGETS);

/** Makes the scripted module's drive_x answer again (with space) or stop. */
function setDrive(page: Page, answering: boolean): Promise<void> {
  return page.evaluate(
    ([answering, volume]) => {
      const drive = (window as any).__fakeDisk.targets.find((t: any) => t.id === "drive_x");
      Object.assign(drive, { answering, volume: answering ? volume : null, fast: answering });
    },
    [answering, volume] as const,
  );
}

/** Answers the held targets read with what the scripted module says now. */
function releaseTargets(page: Page): Promise<boolean> {
  return page.evaluate((key) => {
    const value = (window as any).__fakeModules["disk.usage"]("targets", {});
    return (window as any).__fake.release(key, value);
  }, TARGETS);
}

async function showTab(page: Page, tab: "disk" | "settings"): Promise<void> {
  await page.click(`#tab-${tab}`);
  await page.waitForFunction((t) => !document.getElementById(`${t}-view`)!.hidden, tab);
}

describe("a drive that does not answer", { timeout: 120000 }, () => {
  it("looks it: no healthy mark, no fast-mode offer, named as when it answers, Scan disabled", async () => {
    const page = await open({ state: "idle" });
    // A healthy drive: its mood, an arc and the offer.
    await page.waitForSelector(".start-ring.mood-roomy .start-ring-arc");
    await page.waitForSelector(".disk-offer .fast-chip");

    await page.click('.target-chip[data-target="drive_x"]');
    await page.waitForSelector(".start-ring.silent");
    expect(await page.$(".start-ring-arc")).toBeNull();
    expect(await page.$$(".disk-mood, .disk-used, .disk-offer .fast-chip")).toEqual([]);
    expect(await page.textContent(".disk-silent")).toBe(english["disk.not_answering"]);
    expect(await page.isDisabled(".disk-scan")).toBe(true);
    expect(await page.textContent('.target-chip[data-target="drive_x"]')).toBe("Dropbox");
    expect(await page.getAttribute('.target-chip[data-target="drive_x"]', "class")).toContain("silent");

    // A cloud folder has no space figures either, but answers: no arc, no note, Scan enabled.
    await page.click('.target-chip[data-target="cloud_box"]');
    await page.waitForSelector(".start-ring.unmeasured");
    expect(await page.$$(".start-ring-arc, .disk-silent")).toEqual([]);
    expect(await page.isEnabled(".disk-scan")).toBe(true);
  });
});

describe("following the drives", { timeout: 120000 }, () => {
  it("gives Scan back within seconds once the shown drive answers, one read at a time", async () => {
    const page = await open({ state: "idle" });
    await page.click('.target-chip[data-target="drive_x"]');
    await page.waitForSelector(".disk-scan[disabled]");

    // Held reads: the poll, a second pick and leaving and coming back all share the one read.
    await page.evaluate((key) => (window as any).__fake.hold(key), TARGETS);
    const before = await targetReads(page);
    await page.clock.runFor(SILENT_POLL_MS);
    await page.waitForFunction((key) => (window as any).__fake.waiting(key).length === 1, TARGETS);
    await page.click('.target-chip[data-target="drive_x"]');
    await showTab(page, "settings");
    await showTab(page, "disk");
    await page.clock.runFor(5 * SILENT_POLL_MS);
    expect(await waiting(page)).toBe(1);
    expect(await targetReads(page)).toBe(before + 1);

    // The drive answers again: the held read brings Scan back.
    await setDrive(page, true);
    await page.evaluate((key) => (window as any).__fake.unhold(key), TARGETS);
    expect(await releaseTargets(page)).toBe(true);
    await page.waitForSelector(".disk-scan:not([disabled])");
    await page.waitForSelector(".start-ring.mood-roomy .start-ring-arc");
    expect(await page.$(".disk-silent")).toBeNull();

    // Everything answers: no more reads, however long the page shows.
    const settled = await targetReads(page);
    await page.clock.runFor(10 * SILENT_POLL_MS);
    expect(await targetReads(page)).toBe(settled);

    // It stops again: coming back to the tab shows it; hidden, the page does not poll.
    await setDrive(page, false);
    await showTab(page, "settings");
    await showTab(page, "disk");
    await page.waitForSelector(".disk-scan[disabled]");
    await page.waitForSelector(".disk-silent");
    await showTab(page, "settings");
    const hidden = await targetReads(page);
    await page.clock.runFor(10 * SILENT_POLL_MS);
    expect(await targetReads(page)).toBe(hidden);

    // Shown again and still stopped, it polls; once the drive answers, Scan is back.
    await showTab(page, "disk");
    await setDrive(page, true);
    await page.clock.runFor(SILENT_POLL_MS);
    await page.waitForSelector(".disk-scan:not([disabled])");
  });

  it("reads the targets when the target menu opens and changes the toolbar in place", async () => {
    const page = await open({ state: "done" });
    await waitForResults(page);
    await page.waitForSelector(".disk-rescan:not([disabled])");
    // The results are of the startup disk; it stops while the page shows them.
    await page.evaluate(() => {
      const disk = (window as any).__fakeDisk.targets.find((t: any) => t.id === "startup_disk");
      Object.assign(disk, { answering: false, volume: null });
      (document.querySelector(".disk-target-menu") as any).__same = true;
    });
    const before = await targetReads(page);
    await page.focus(".disk-target-menu");
    await page.waitForSelector(".disk-rescan[disabled]");
    expect(await page.textContent(".disk-toolbar .disk-silent")).toBe(english["disk.not_answering"]);
    expect(await targetReads(page)).toBe(before + 1);
    expect(await page.evaluate(() => (document.querySelector(".disk-target-menu") as any).__same)).toBe(true);
    expect(await page.inputValue(".disk-target-menu")).toBe("startup_disk");
    expect(await page.$$eval(".disk-target-menu option", (options) => options.map((o) => (o as HTMLOptionElement).value))).toEqual([
      "startup_disk",
      "drive_x",
      "cloud_box",
      "",
    ]);

    // Polled while it does not answer; back, Rescan is enabled and the note goes.
    await page.evaluate(() => {
      const disk = (window as any).__fakeDisk.targets.find((t: any) => t.id === "startup_disk");
      Object.assign(disk, { answering: true, volume: { total: 512e9, available: 250e9, available_for_user: 250e9 } });
    });
    await page.clock.runFor(SILENT_POLL_MS);
    await page.waitForSelector(".disk-rescan:not([disabled])");
    expect(await page.$(".disk-toolbar .disk-silent")).toBeNull();
  });
});

/** The module finds drive_x not answering when asked to scan it, whatever its row says. */
function refuseScans(page: Page): Promise<void> {
  return page.evaluate(() => {
    const fake = (window as any).__fakeModules;
    const real = fake["disk.usage"];
    fake["disk.usage"] = (method: string, args: any) => {
      if (method === "start_scan" && args?.target === "drive_x")
        throw { key: "error.disk.not_answering", params: { path: "~/Dropbox" } };
      return real(method, args);
    };
  });
}

describe("choosing a drive that does not answer", { timeout: 60000 }, () => {
  const says = english["disk.target_not_answering"].replace("{name}", "Dropbox");
  const scans = async (page: Page) => (await diskCalls(page)).filter((c) => c.method === "start_scan").length;

  it("keeps the scan shown, at its folder, and says why in the toolbar", async () => {
    const page = await open({ state: "done" });
    await waitForResults(page);
    // Into a folder, so that staying put is seen.
    await page.click(".child-row .child-name.link");
    await page.waitForFunction(() => document.querySelectorAll(".disk-crumbs .crumb").length === 2);
    const crumbs = await page.textContent(".disk-crumbs");

    await page.selectOption(".disk-target-menu", "drive_x");
    await page.waitForSelector(".disk-toolbar .disk-error");
    expect(await page.textContent(".disk-toolbar .disk-error")).toBe(says);
    expect(await page.inputValue(".disk-target-menu")).toBe("startup_disk");
    expect(await page.textContent(".disk-crumbs")).toBe(crumbs);
    expect(await scans(page)).toBe(0);
    expect(await page.isEnabled(".disk-rescan")).toBe(true);

    // Its row said it answered, but the module finds it does not: the same, in the page's words.
    await setDrive(page, true);
    await refuseScans(page);
    // The picker kept the focus through the redraw: it is taken again, as a person comes back to it.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.focus(".disk-target-menu");
    await page.waitForFunction(() => !document.querySelector(".disk-toolbar .disk-silent") && !!document.querySelector(".disk-target-menu"));
    await page.selectOption(".disk-target-menu", "drive_x");
    await page.waitForFunction(() => (window as any).__fake.moduleCalls("disk.usage").some((c: any) => c.method === "start_scan"));
    await page.waitForFunction(() => document.querySelectorAll(".disk-toolbar .disk-error").length === 1);
    expect(await scans(page)).toBe(1);
    expect(await page.textContent(".disk-toolbar .disk-error")).toBe(says);
    expect(await page.inputValue(".disk-target-menu")).toBe("startup_disk");
    expect(await page.textContent(".disk-crumbs")).toBe(crumbs);
  });

  it("says so on the start screen when no scan is shown", async () => {
    const page = await open({ state: "idle" });
    await setDrive(page, true);
    await refuseScans(page);
    await page.click('.target-chip[data-target="drive_x"]');
    await page.click(".disk-scan:not([disabled])");
    await page.waitForSelector(".disk-start .disk-error");
    expect(await page.textContent(".disk-start .disk-error")).toBe(says);
    expect(await page.getAttribute('.target-chip[data-target="drive_x"]', "aria-checked")).toBe("true");
  });

  it("names the root of a drive's scan as the drive everywhere: crumbs, ring and map", async () => {
    const page = await open({ state: "idle", rootName: "/home/someone/Dropbox", scanMs: 100 });
    await setDrive(page, true);
    await page.click('.target-chip[data-target="drive_x"]');
    await page.waitForSelector(".disk-scan:not([disabled])");
    await page.click(".disk-scan");
    await page.clock.runFor(1000);
    await waitForResults(page);
    await page.waitForSelector(".disk-crumbs .crumb.current");
    expect(await page.textContent(".disk-crumbs .crumb.current")).toBe("Dropbox");
    expect(await page.inputValue(".disk-target-menu")).toBe("drive_x");
    await page.click('.disk-tabs [data-section="map"]');
    await page.waitForFunction(() => document.querySelector(".map-crumbs .crumb.current")?.textContent === "Dropbox");
  });

  it("reads a named drive by its name, its mount point beside it, and keeps the focus on a chip taken with a key", async () => {
    const page = await open({ state: "idle" });
    await page.evaluate(() => {
      const drive = (window as any).__fakeDisk.targets.find((t: any) => t.id === "drive_x");
      Object.assign(drive, { label: "Backup", place: "/mnt-ntfs", answering: true });
    });
    await page.focus('.target-chip[data-target="startup_disk"]');
    await page.keyboard.press("Tab");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.querySelector('.target-chip[data-target="drive_x"] .chip-place')?.textContent === "/mnt-ntfs");
    expect(await page.textContent('.target-chip[data-target="drive_x"] .chip-name')).toBe("Backup");
    expect(await page.textContent(".disk-place")).toBe("/mnt-ntfs");
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.target)).toBe("drive_x");
    // The next Tab goes on from the chip, not from the first one.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.target)).toBe("cloud_box");
  });
});

describe("a drive that went away", { timeout: 60000 }, () => {
  it("is said as such on Scan again, by its place, and leaves the chips, the picker and the offer", async () => {
    const page = await open({ state: "done" });
    await waitForResults(page);
    await page.waitForSelector(".disk-rescan:not([disabled])");
    await page.waitForSelector(".disk-offer .fast-offer");
    // The drive of the scan shown is unmounted; the module says so by the place it read.
    await page.evaluate(() => {
      const fake = (window as any).__fakeModules;
      const real = fake["disk.usage"];
      const targets = (window as any).__fakeDisk.targets;
      targets.splice(targets.findIndex((t: any) => t.id === "startup_disk"), 1);
      fake["disk.usage"] = (method: string, args: any) => {
        if (method === "start_scan" && args?.target === "startup_disk") throw { key: "error.disk.target_gone", params: { path: "/" } };
        return real(method, args);
      };
    });
    await page.click(".disk-rescan");
    await page.waitForSelector(".disk-toolbar .disk-error");
    const said = await page.textContent(".disk-toolbar .disk-error");
    expect(said).toBe(english["error.disk.target_gone"].replace("{path}", "/"));
    expect(await page.textContent("#disk-view")).not.toContain("startup_disk");
    expect(await page.$$eval(".disk-target-menu option", (options) => options.map((o) => (o as HTMLOptionElement).value))).not.toContain(
      "startup_disk",
    );
    expect(await page.$('.target-chip[data-target="startup_disk"]')).toBeNull();
    expect(await page.$(".disk-offer .fast-offer")).toBeNull();
    // The scan read before stays to be looked at.
    expect(await page.$(".disk-crumbs")).not.toBeNull();
  });
});
