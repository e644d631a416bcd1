// A language change on the settings page: every view, the banner and the program's other windows
// follow it at once, and counts take the language's forms.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { diskConfig, waitForResults } from "./disk-harness";
import { startupItem } from "../fixtures/startup";
import { browserSessions, waitForStart, type FakeConfig } from "./harness";

const sessions = browserSessions();
const LIMIT = 90_000;

function catalog(code: string): Record<string, string> {
  return JSON.parse(readFileSync(resolve(import.meta.dirname, `../../locales/${code}.json`), "utf8"));
}
const english = catalog("en");
const japanese = catalog("ja");

/** English texts without parameters that read differently in Japanese. */
const ENGLISH_ONLY = new Set(
  Object.keys(english)
    .filter((key) => !english[key].includes("{") && japanese[key] !== english[key])
    .map((key) => english[key].trim()),
);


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
function englishLeft(page: Page): Promise<string[]> {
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
  }, [...ENGLISH_ONLY]);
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
