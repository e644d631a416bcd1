// A language change on the settings page: every view, the banner and the program's other windows
// follow it at once, and counts take the language's forms.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { diskConfig, waitForResults } from "./disk-harness";
import { startupItem } from "../fixtures/startup";
import { browserSessions, pauseClock, waitForStart, type FakeConfig } from "./harness";

const sessions = browserSessions({}, { clock: true });
const LIMIT = 90_000;

function catalog(code: string): Record<string, string> {
  return JSON.parse(readFileSync(resolve(import.meta.dirname, `../../locales/${code}.json`), "utf8"));
}
const english = catalog("en");
const japanese = catalog("ja");
const korean = catalog("ko");

/** English texts without parameters that read differently in the other language. */
function englishOnly(other: Record<string, string>): string[] {
  return Object.keys(english)
    .filter((key) => !english[key].includes("{") && other[key] !== english[key])
    .map((key) => english[key].trim());
}
const ENGLISH_ONLY = englishOnly(japanese);

/** A catalog text with its plain parameters put in. */
function filled(text: string, params: Record<string, string>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => params[name] ?? whole);
}


function config(startupItems: number): FakeConfig {
  const made = diskConfig({ state: "done" });
  made.results = {
    "search.files.fast_status": { available: true, enabled: false },
    "search.files.places": { disks: [], app_data: false, folder: null },
    "autostart.items.list": Array.from({ length: startupItems }, (_, i) => startupItem(`item${i}`)),
    "autostart.watch.pending": [],
    "browser.extensions.list": [],
    "network.ports.list": [],
    "network.connections.list": [],
    "privacy.camera_mic.status": { now: { camera: null, microphone: null }, devices: [], history: [] },
  };
  made.failures = { set_module_toggle: { error: { key: "error.config.write", params: { detail: "disk full" } }, once: true } };
  return made;
}

/** Every text node and every placeholder, title and label of the page that is still an English catalog text. */
function englishLeft(page: Page, englishTexts: string[] = ENGLISH_ONLY): Promise<string[]> {
  return page.evaluate((known) => {
    const english = new Set(known);
    const left: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim() ?? "";
      if (english.has(text)) left.push(`${node.parentElement?.className}: ${text}`);
    }
    for (const element of document.querySelectorAll("[placeholder], [title], [aria-label]")) {
      for (const name of ["placeholder", "title", "aria-label"]) {
        const value = element.getAttribute(name)?.trim();
        if (value && english.has(value)) left.push(`${element.className} @${name}: ${value}`);
      }
    }
    return left;
  }, englishTexts);
}

async function visitEveryView(page: Page): Promise<void> {
  await page.click("#tab-search");
  await page.waitForSelector(".search-offer .fast-chip");
  await page.click("#tab-security");
  for (const pane of ["avmonitor", "autostart", "ports", "connections", "extensions"]) {
    await page.click(`#pane-${pane}`);
    await page.waitForSelector(`#${pane}-view:not([hidden])`);
  }
  await page.waitForSelector("#autostart-view .pane-summary", { state: "attached" });
  await page.click("#tab-ling");
  await page.click("#tab-settings");
}

describe("a language change", () => {
  it("leaves no English text on any view, in the banner or in the quick panel", { timeout: LIMIT }, async () => {
    const made = config(1234);
    const session = await sessions.get();
    const { page } = await session.open(made);
    await waitForStart(page);
    await waitForResults(page);
    const quick = await session.openExtra(made, "/quick.html");
    await quick.waitForSelector(".quick-query[placeholder]");
    await page.bringToFront();
    await visitEveryView(page);
    expect(await page.textContent("#autostart-view .pane-summary")).toBe("1,234 items · no leftovers");
    await page.click('#module-list [data-module="disk.usage"] input[data-toggle=duplicates]');
    await page.waitForSelector("#error-banner:not([hidden])");
    expect(await englishLeft(page)).not.toEqual([]);

    await page.selectOption("#language-select", "ja");
    await page.waitForFunction(() => document.documentElement.lang === "ja");

    expect(await englishLeft(page)).toEqual([]);
    expect(await page.textContent(".search-offer .fast-chip")).toBe(japanese["fast.search.chip"]);
    expect(await page.textContent(".disk-offer .fast-chip")).toBe(japanese["fast.scan.chip"]);
    expect(await page.textContent("#error-banner")).toBe("設定を保存できませんでした");
    expect(await page.textContent("#autostart-view .pane-summary")).toBe("1,234 件 · 残骸なし");

    await quick.waitForFunction(() => document.documentElement.lang === "ja");
    expect(await englishLeft(quick)).toEqual([]);
    expect(await quick.getAttribute(".quick-query", "placeholder")).toBe(japanese["quick.placeholder"]);
  });
});

describe("a language set by another window", () => {
  // The toast of a done move would go after a few seconds: the page's clock stands still.
  it("redraws the main page, the Disk page's strip of moves and its toast included", { timeout: LIMIT }, async () => {
    const { page } = await sessions.open(diskConfig({ state: "done", photos: 40, thirdCopy: true, duplicateMs: 50 }), {
      clock: true,
    });
    await waitForStart(page);
    await waitForResults(page);
    await page.click('[data-section="duplicates"]');
    await page.click(".dup-start");
    await page.waitForSelector(".dup-done");
    await pauseClock(page);
    const press = async (name: string) => {
      const node = (await page.evaluate((n) => (window as any).__fakeDisk.find(n), name)) as number;
      await page.click(`.dup-group .file-row[data-node="${node}"] .danger`);
      await page.click("dialog.confirm .primary");
      return node;
    };
    await press("holiday (1).mov");
    await page.waitForSelector(".toast");
    const toast = await page.textContent(".toast");
    expect(toast).toMatch(/ is in the Trash: 2\.0 GiB freed\.$/);
    // A move left waiting on the module, comparing its file with another copy.
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.trash"));
    const moving = await press("holiday-footage-copy.mp4");
    await page.waitForSelector(`.trash-move[data-node="${moving}"]`);
    await page.evaluate(
      (n) => (window as any).__fake.moduleEvent("disk.usage", "trash_progress", { node: n, state: "checking", compared: 1024 ** 3, total: 2 * 1024 ** 3 }),
      moving,
    );
    await page.waitForFunction(() => /1\.0 GiB of 2\.0 GiB$/.test(document.querySelector(".trash-move-text")?.textContent ?? ""));

    // Another window (or the shell itself) sets the language; this page did not ask for it.
    await page.evaluate(() => (window as any).__brisklet.invoke("set_language", { language: "ko" }));
    await page.waitForFunction(() => document.documentElement.lang === "ko");

    expect(await englishLeft(page, englishOnly(korean))).toEqual([]);
    const name = "\u2068holiday-footage-copy.mp4\u2069";
    expect(await page.textContent(".trash-move-text")).toBe(
      filled(korean["disk.trash_comparing"], { name, done: "1.0 GiB", total: "2.0 GiB" }),
    );
    expect(await page.textContent(".trash-move-cancel")).toBe(korean["action.cancel"]);
    expect(await page.textContent(".toast")).toBe(
      filled(korean["disk.trashed.windows"], { name: "\u2068holiday (1).mov\u2069", size: "2.0 GiB" }),
    );
    expect(await page.textContent("#tab-disk")).toContain(korean["nav.disk"]);
    // The choice shown is the language picked, as the shell now has it.
    await page.waitForFunction(() => (document.getElementById("language-select") as HTMLSelectElement).value === "ko");
  });

  it("rewrites a strip of moves under way when the language is picked on the settings page", { timeout: LIMIT }, async () => {
    const { page } = await sessions.open(diskConfig({ state: "done", photos: 40, thirdCopy: true, duplicateMs: 50 }));
    await waitForResults(page);
    await page.click('[data-section="duplicates"]');
    await page.click(".dup-start");
    await page.waitForSelector(".dup-done");
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.trash"));
    const node = (await page.evaluate(() => (window as any).__fakeDisk.find("holiday (1).mov"))) as number;
    await page.click(`.dup-group .file-row[data-node="${node}"] .danger`);
    await page.click("dialog.confirm .primary");
    await page.waitForSelector(`.trash-move[data-node="${node}"]`);

    await page.click("#tab-settings");
    await page.selectOption("#language-select", "ja");
    await page.waitForFunction(() => document.documentElement.lang === "ja");
    await page.click("#tab-disk");
    expect(await page.textContent(".trash-move-text")).toBe(
      filled(japanese["disk.trash_checking"], { name: "\u2068holiday (1).mov\u2069" }),
    );
    expect(await page.textContent(".trash-move-cancel")).toBe(japanese["action.cancel"]);
  });
});
