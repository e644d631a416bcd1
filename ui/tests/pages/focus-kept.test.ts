// Where the keyboard's focus goes when what a person used is drawn anew: the control itself, else
// its twin (the chip's "Fast mode is on." line, a scan's "Scan again"), never the page's body.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { startupItem } from "../fixtures/startup";
import { diskConfig, waitForResults } from "./disk-harness";
import { appInfo, browserSessions, fakeConfig, waitForStart } from "./harness";

const sessions = browserSessions({ width: 1100, height: 900 });

/** The focused element, told by its class, or "body" when the focus fell to the page. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "body";
    return `${active.tagName.toLowerCase()}.${[...active.classList].join(".")} ${active.textContent ?? ""}`.trim();
  });

const fastOff = { available: true, enabled: false };

describe("the focus stays where the person is", { timeout: 120000 }, () => {
  it.each([
    { view: "Search", tab: "#tab-search", chip: ".search-offer .fast-chip", module: "search.files" },
    { view: "Disk", tab: "#tab-disk", chip: ".disk-offer .fast-chip", module: "disk.usage" },
  ])("goes from the fast-mode chip to the line saying fast mode is on ($view)", async ({ tab, chip, module }) => {
    const config =
      module === "disk.usage"
        ? diskConfig({ state: "idle" })
        : fakeConfig({ results: { "search.files.places": { disks: [], app_data: false, folder: null } } });
    config.results = {
      ...config.results,
      "search.files.fast_status": fastOff,
      "disk.usage.fast_status": fastOff,
      "search.files.enable_fast": {},
      "disk.usage.enable_fast": {},
    };
    const { page } = await sessions.open(config);
    await waitForStart(page);
    await page.click(tab);
    await page.waitForSelector(chip);
    await page.focus(chip);
    await page.keyboard.press("Enter");
    const emit = (payload: unknown) =>
      page.evaluate(([m, p]) => (window as any).__fake.emit("module-event", { module: m, name: "fast", payload: p }), [module, payload] as const);
    await emit({ enabled: false, waiting: true });
    // Waiting for the system's prompt, the chip says so and keeps the focus.
    await expect.poll(() => focused(page)).toBe("button.chip.fast-chip Waiting for permission…");
    await emit({ enabled: true, waiting: false });
    await expect.poll(() => focused(page)).toBe("p.fast-on Fast mode is on.");
  });

  it("goes from a scan's Cancel to its Scan again when the scan ends", async () => {
    const { page } = await sessions.open(diskConfig({ state: "idle", scanMs: null }));
    await waitForStart(page);
    await page.focus(".disk-scan");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".disk-progress button");
    await page.focus(".disk-progress button");
    await page.evaluate(() => (window as any).__fakeDisk.finish());
    await waitForResults(page);
    await expect.poll(() => focused(page)).toBe("button.secondary.disk-rescan Scan again");
  });

  it("stays on Refresh of the Startup tab", async () => {
    const config = fakeConfig({
      pendingView: "autostart",
      results: { "autostart.items.list": [startupItem("one")], "autostart.watch.pending": [] },
    });
    const { page } = await sessions.open(config);
    await waitForStart(page);
    await page.waitForSelector("#autostart-view .kind-section");
    await page.focus("#autostart-view .pane-toolbar button");
    const calls = () => page.evaluate(() => (window as any).__fake.callsOf("autostart.items.list").length as number);
    const before = await calls();
    await page.keyboard.press("Enter");
    await expect.poll(calls).toBe(before + 1);
    await page.waitForSelector("#autostart-view .kind-section");
    await expect.poll(() => focused(page)).toBe("button.secondary Refresh");
  });

  it("goes to the page's first control when the first-start dialog closes", async () => {
    const { page } = await sessions.open(fakeConfig({ appInfo: appInfo({ mode: null, needs_onboarding: true, stats_chosen: false }) }));
    await page.waitForSelector(".onboarding [data-step=consent]");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".onboarding [data-step=mode]");
    await page.focus(".onboarding .dialog-buttons .primary");
    await page.keyboard.press("Enter");
    await waitForStart(page);
    expect(await page.$$(".onboarding")).toHaveLength(0);
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("tab-disk");
  });
});
