// Headless Chromium pages of ours in front of the fake bridge.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";
import type { AppInfo, CrashRecord, ModuleInfo } from "../../src/shared/types";
import { allModules } from "../fixtures/modules";

const FAKE_BRIDGE = readFileSync(resolve(import.meta.dirname, "fake-bridge.js"), "utf8");

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.BRISKLET_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

export interface FakeConfig {
  appInfo: AppInfo;
  modules: ModuleInfo[];
  crashRecords?: CrashRecord[];
  pendingView?: string | null;
  results?: Record<string, unknown>;
  failures?: Record<string, { error: unknown; once?: boolean }>;
  systemLanguage?: string;
}

export function appInfo(changes: Partial<AppInfo> = {}): AppInfo {
  return {
    version: "0.3.0",
    platform: "windows",
    language: "en",
    language_picked: false,
    config_path: null,
    mode: "companion",
    stats_chosen: true,
    needs_onboarding: false,
    packaged: false,
    mac_store: false,
    ...changes,
  };
}

export function fakeConfig(changes: Partial<FakeConfig> = {}): FakeConfig {
  return { appInfo: appInfo(), modules: allModules(), ...changes };
}

export interface ContextOptions {
  width?: number;
  height?: number;
  colorScheme?: "light" | "dark";
  locale?: string;
  timezoneId?: string;
}

export function newContext(browser: Browser, options: ContextOptions = {}): Promise<BrowserContext> {
  return browser.newContext({
    viewport: { width: options.width ?? 880, height: options.height ?? 620 },
    colorScheme: options.colorScheme ?? "light",
    locale: options.locale ?? "en-US",
    timezoneId: options.timezoneId ?? "America/Chicago",
    permissions: ["clipboard-read", "clipboard-write"],
  });
}

/** Problems the page reported: script errors and refused resources (the policy included). */
export interface PageProblems {
  errors: string[];
}

/** Opens one of our pages with the fake bridge answering its commands. */
export async function openPage(
  context: BrowserContext,
  config: FakeConfig,
  path = "/index.html",
): Promise<{ page: Page; problems: PageProblems }> {
  const page = await context.newPage();
  const problems: PageProblems = { errors: [] };
  page.on("pageerror", (error) => problems.errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") problems.errors.push(message.text());
  });
  await page.addInitScript({ content: `window.__fakeConfig = ${JSON.stringify(config)};\n${FAKE_BRIDGE}` });
  await page.goto(inject("baseUrl") + path);
  return { page, problems };
}

/** The commands the page has invoked so far, with their arguments. */
export function calls(page: Page): Promise<{ command: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: never[] } }).__fake.calls);
}

export async function commandsCalled(page: Page): Promise<string[]> {
  return (await calls(page)).map((call) => call.command);
}

/** Waits until the start-up has drawn the module list. */
export async function waitForStart(page: Page): Promise<void> {
  await page.waitForSelector("#module-list .module", { state: "attached" });
  await page.waitForFunction(() =>
    (window as unknown as { __fake: { commands(): string[] } }).__fake.commands().includes("take_pending_view"),
  );
}
