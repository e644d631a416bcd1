// The consent and mode dialog at the first start and after a changed privacy notice.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { appInfo, browserSessions, calls, fakeConfig, isDiskViewCall, isFastStatus, isUpdateStatus, waitForStart, type ContextOptions } from "./harness";

const sessions = browserSessions(
  {},
  { timezoneId: "Europe/Berlin" },
  { timezoneId: "America/Chicago" },
  { timezoneId: "America/Chicago", locale: "en-US" },
  { timezoneId: "Asia/Tokyo", locale: "fr-FR" },
  { timezoneId: "Atlantic/Azores", locale: "en-US" },
);

/** The text a catalog of the build gives a key, English as fallback, the key when none has it. */
function catalogText(code: string, key: string): string {
  const folder = process.env.BRISKLET_UI_LOCALES ?? resolve(import.meta.dirname, "../../locales");
  for (const file of [`${folder}/${code}.json`, `${folder}/en.json`]) {
    if (!existsSync(file)) continue;
    const text = JSON.parse(readFileSync(file, "utf8"))[key];
    if (text !== undefined) return text;
  }
  return key;
}

const FIRST_START = appInfo({ mode: null, needs_onboarding: true, stats_chosen: false });
const NEW_NOTICE = appInfo({ mode: "pro", needs_onboarding: true, stats_chosen: true });

// An NTFS drive answers, so fast mode is offered.
const FAST_AVAILABLE = { "search.files.fast_status": { available: true, enabled: false } };

async function open(info = FIRST_START, options: ContextOptions = {}, packaged = false): Promise<Page> {
  const { page } = await sessions.open(fakeConfig({ appInfo: { ...info, packaged }, results: FAST_AVAILABLE }), options);
  await page.waitForSelector(".onboarding [data-step=consent]");
  return page;
}

async function settingCalls(page: Page) {
  return (await calls(page))
    .filter((c) => ["set_module_toggle", "finish_onboarding", "module_call", "count_usage"].includes(c.command))
    .filter((c) => !isUpdateStatus(c) && !isDiskViewCall(c) && !isFastStatus(c))
    .map((c) => [c.command, c.args]);
}

describe("first start", () => {
  it("asks for consent, then the mode, and stores the answers", async () => {
    const page = await open(FIRST_START, { timezoneId: "Europe/Berlin" });
    expect(await page.textContent(".onboarding h1")).toBe("Welcome to Brisklet");
    expect(await page.getAttribute(".onboarding", "role")).toBe("dialog");
    expect(await page.$$(".onboarding .step-dots .dot")).toHaveLength(2);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Agree and continue");
    expect(await page.evaluate(() => document.querySelector("header")!.inert)).toBe(true);
    expect(await page.textContent(".consent-sentence")).toBe(
      "Before you start, please read and agree to the Terms of Use and the Privacy Policy.",
    );
    // Nothing is asked of the modules before the user has answered.
    expect((await calls(page)).map((c) => c.command)).toEqual(["app_info"]);

    await page.click(".onboarding .primary");
    await page.waitForSelector(".onboarding [data-step=mode]");
    expect(await page.textContent(".onboarding h1")).toBe("How much detail do you want?");
    const switches = await page.$$eval(".onboarding .switch-row", (rows) =>
      rows.map((r) => [r.textContent, (r.querySelector("input") as HTMLInputElement).checked]),
    );
    expect(switches).toEqual([
      ["Start Brisklet at login, so Ling keeps you company", true],
      ["⚡ Search NTFS drives instantly (the system asks for your password once)", true],
    ]);
    await page.click('.onboarding .mode-card[data-mode="pro"]');
    await page.click(".onboarding .switch-row >> nth=0");
    await page.click(".onboarding .dialog-buttons .primary");
    await waitForStart(page);

    expect(await page.$$(".onboarding")).toHaveLength(0);
    expect(await page.evaluate(() => document.querySelector("header")!.inert)).toBe(false);
    expect(await page.getAttribute("body", "data-mode")).toBe("pro");
    expect(await settingCalls(page)).toEqual([
      ["set_module_toggle", { id: "app.telemetry", toggle: "daily_ping", value: false }],
      ["set_module_toggle", { id: "app.launch", toggle: "at_login", value: false }],
      ["finish_onboarding", { mode: "pro" }],
      ["count_usage", { key: "onboarding.finished" }],
      ["module_call", { id: "search.files", method: "enable_fast" }],
    ]);
    // The welcome to the pet belongs to a first start in companion mode only.
    expect(await page.$$(".ling-welcome")).toHaveLength(0);
  });

  it.each([
    { zone: "America/Chicago", locale: "en-US", ping: true },
    { zone: "Asia/Tokyo", locale: "fr-FR", ping: false },
    { zone: "Atlantic/Azores", locale: "en-US", ping: false },
  ])("sets the usage statistics to $ping in $zone with $locale", async ({ zone, locale, ping }) => {
    const page = await open(FIRST_START, { timezoneId: zone, locale });
    await page.click(".onboarding .primary");
    await page.click(".onboarding .dialog-buttons .primary");
    await waitForStart(page);
    expect((await settingCalls(page))[0]).toEqual(["set_module_toggle", { id: "app.telemetry", toggle: "daily_ping", value: ping }]);
  });

  it("offers fast mode for each start in the packaged build, and tries the disk module next", async () => {
    const config = fakeConfig({
      appInfo: { ...FIRST_START, packaged: true },
      results: FAST_AVAILABLE,
      moduleFailures: {
        "search.files.enable_fast": { error: { key: "error.module.not_running", params: { id: "search.files" } }, once: true },
      },
    });
    const { page } = await sessions.open(config);
    await page.click(".onboarding .primary");
    expect(await page.textContent(".onboarding .switch-row >> nth=1")).toBe(
      "⚡ Search NTFS drives instantly (the system asks for your password each time Brisklet starts)",
    );
    await page.click(".onboarding .dialog-buttons .primary");
    await waitForStart(page);
    await page.waitForFunction(
      () =>
        (window as any).__fake.calls.filter((c: any) => c.command === "module_call" && c.args.method === "enable_fast").length === 2,
    );
    const fast = (await calls(page))
      .filter((c) => c.command === "module_call" && !isUpdateStatus(c) && !isFastStatus(c) && !isDiskViewCall(c))
      .map((c) => c.args.id);
    expect(fast).toEqual(["search.files", "disk.usage"]);
  });

  const refused = { error: { key: "error.module.not_running", params: { id: "search.files" } } };
  const noFailures: Record<string, { error: unknown }> = {};
  it.each([
    { what: "no NTFS drive answers", results: { "search.files.fast_status": { available: false, enabled: false } }, moduleFailures: noFailures },
    { what: "neither module answers its status", results: {}, moduleFailures: { "search.files.fast_status": refused, "disk.usage.fast_status": refused } },
  ])("does not offer fast mode when $what", async ({ results, moduleFailures }) => {
    const config = fakeConfig({ appInfo: FIRST_START, results, moduleFailures });
    const { page } = await sessions.open(config);
    await page.click(".onboarding .primary");
    await page.waitForSelector(".onboarding [data-step=mode]");
    expect(await page.$$eval(".onboarding .switch-row", (rows) => rows.map((r) => r.textContent))).toEqual([
      "Start Brisklet at login, so Ling keeps you company",
    ]);
    await page.click(".onboarding .dialog-buttons .primary");
    await waitForStart(page);
    expect((await calls(page)).filter((c) => c.command === "module_call" && c.args.method === "enable_fast")).toEqual([]);
  });

  it("welcomes the pet after a first start in companion mode", async () => {
    const page = await open();
    await page.click(".onboarding .primary");
    await page.click(".onboarding .dialog-buttons .primary");
    await waitForStart(page);
    const welcome = ".ling-welcome";
    const text = catalogText("en", "ling.welcome");
    const want = text === "ling.welcome" ? text : text.replace("{name}", "Pibbel");
    expect(await page.textContent(`${welcome} p`)).toBe(want);
    expect(await page.$eval(welcome, (w) => w.nextElementSibling?.id)).toBe("disk-view");
    await page.click("#tab-settings");
    expect(await page.isVisible(welcome)).toBe(false);
    await page.click("#tab-disk");
    expect(await page.isVisible(welcome)).toBe(true);
    await page.click(`${welcome} .primary`);
    expect(await page.$$(welcome)).toHaveLength(0);
    expect(await page.$eval("#ling-view", (s) => (s as HTMLElement).hidden)).toBe(false);
  });

  it("ends the program on disagreement and stores nothing", async () => {
    const page = await open();
    await page.click(".onboarding .dialog-buttons .secondary");
    await page.waitForFunction(() => (window as any).__fake.commands().includes("quit_app"));
    expect((await calls(page)).map((c) => c.command)).toEqual(["app_info", "quit_app"]);
  });

  it("leaves the page in the banner when finishing fails", async () => {
    const config = fakeConfig({
      appInfo: FIRST_START,
      failures: { finish_onboarding: { error: { key: "error.config.write", params: { detail: "read-only" } } } },
    });
    const { page } = await sessions.open(config);
    await page.click(".onboarding .primary");
    await page.click(".onboarding .dialog-buttons .primary");
    await page.waitForSelector("#error-banner:not([hidden])");
    expect(await page.textContent("#error-banner")).toBe("Could not save settings: read-only");
  });
});

describe("changed privacy notice", () => {
  it("asks for consent alone and changes nothing else", async () => {
    const page = await open(NEW_NOTICE, { timezoneId: "America/Chicago" });
    expect(await page.textContent(".onboarding h1")).toBe("Our privacy policy has changed");
    expect(await page.$$(".onboarding .step-dots")).toHaveLength(0);
    await page.click(".onboarding .primary");
    await waitForStart(page);
    expect(await settingCalls(page)).toEqual([
      ["finish_onboarding", { mode: "pro" }],
      ["count_usage", { key: "onboarding.finished" }],
    ]);
    expect(await page.getAttribute("body", "data-mode")).toBe("pro");
  });

  it("asks again about the statistics when they were never chosen", async () => {
    const page = await open({ ...NEW_NOTICE, stats_chosen: false }, { timezoneId: "America/Chicago" });
    await page.click(".onboarding .primary");
    await waitForStart(page);
    expect((await settingCalls(page))[0]).toEqual(["set_module_toggle", { id: "app.telemetry", toggle: "daily_ping", value: true }]);
  });
});

describe("consent sentence", () => {
  it.each([
    ["ja", ""],
    ["zh-CN", ""],
    ["ko", " "],
  ])("joins its parts in %s with %j", async (language, gap) => {
    const page = await open({ ...FIRST_START, language });
    const part = (key: string) => catalogText(language, `onboarding.consent.${key}`);
    const want = [part("read"), part("terms"), part("and"), part("policy")].join(gap) + part("end");
    expect(await page.textContent(".consent-sentence")).toBe(want);
    await page.click(".consent-sentence button >> nth=1");
    await page.waitForFunction(() => (window as any).__fake.commands().includes("open_website"));
    expect((await calls(page)).find((c) => c.command === "open_website")?.args).toEqual({ url: "https://brisklet.app/privacy" });
  });
});

