// Headless Chromium pages of ours in front of the fake bridge.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, inject } from "vitest";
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
  moduleAnswers?: ModuleAnswer[];
  /** Scripts run before the page's own, after the fake shell (fake modules, for instance). */
  scripts?: string[];
  /** Answers of commands the fake has no body for. */
  answers?: Record<string, unknown>;
  /** Calls that wait for `__fake.release`: a command, or "module_call:<id>.<method>". */
  hold?: string[];
  resultSequences?: Record<string, unknown[]>;
  moduleFailures?: Record<string, { error: unknown; once?: boolean }>;
}

/** A scripted answer of one module method; `args` lists the members that must match. */
export interface ModuleAnswer {
  id: string;
  method: string;
  args?: Record<string, unknown>;
  value?: unknown;
  error?: unknown;
  once?: boolean;
  delay?: number;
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
  /** Playwright's clock installed in the page, for tests that move time themselves. */
  clock?: boolean;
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

function fakeScript(config: FakeConfig): string {
  const { scripts = [], ...rest } = config;
  return [`window.__fakeConfig = ${JSON.stringify(rest)};`, FAKE_BRIDGE, ...scripts].join("\n");
}

function watchProblems(page: Page): PageProblems {
  const problems: PageProblems = { errors: [] };
  page.on("pageerror", (error) => problems.errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") problems.errors.push(message.text());
  });
  return problems;
}

/**
 * One browser context and one tab that each test navigates afresh: storage is emptied and the
 * fake shell is replaced before every load, so tests do not see each other, and the renderer is
 * reused, which keeps the tests quick.
 */
export class PageSession {
  private init: { dispose(): Promise<unknown> } | null = null;
  private extras: Page[] = [];
  private problems: PageProblems;

  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
    private readonly clocked: boolean,
  ) {
    this.problems = watchProblems(page);
  }

  static async start(browser: Browser, options: ContextOptions = {}): Promise<PageSession> {
    const context = await newContext(browser, options);
    const page = await context.newPage();
    if (options.clock) await page.clock.install({ time: new Date("2026-03-02T10:00:00Z") });
    return new PageSession(context, page, options.clock === true);
  }

  /** Loads one of our pages with the fake shell answering from `config`. */
  async open(config: FakeConfig, path = "/index.html"): Promise<{ page: Page; problems: PageProblems }> {
    await Promise.all(this.extras.splice(0).map((extra) => extra.close()));
    await this.init?.dispose();
    if (this.page.url().startsWith(inject("baseUrl"))) {
      await this.page.evaluate(() => localStorage.clear());
    }
    this.problems.errors.length = 0;
    this.init = await this.page.addInitScript({ content: fakeScript(config) });
    // An earlier test may have left the clock paused; the page's start-up waits for its first frame.
    if (this.clocked) await this.page.clock.resume();
    await this.page.bringToFront();
    await this.page.goto(inject("baseUrl") + path);
    return { page: this.page, problems: this.problems };
  }

  /** A second window of the program in the same context; closed by the next `open`. */
  async openExtra(config: FakeConfig, path: string): Promise<Page> {
    const extra = await this.context.newPage();
    this.extras.push(extra);
    await extra.addInitScript({ content: fakeScript(config) });
    await extra.goto(inject("baseUrl") + path);
    return extra;
  }

  close(): Promise<void> {
    return this.context.close();
  }
}

/** Sessions by context options, so tests that need another time zone or theme get their own. */
export class PageSessions {
  private sessions = new Map<string, Promise<PageSession>>();

  constructor(private browser: () => Browser) {}

  get(options: ContextOptions = {}): Promise<PageSession> {
    const key = JSON.stringify(Object.entries(options).sort(([a], [b]) => a.localeCompare(b)));
    let found = this.sessions.get(key);
    if (!found) {
      found = PageSession.start(this.browser(), options);
      this.sessions.set(key, found);
    }
    return found;
  }

  async open(config: FakeConfig, options: ContextOptions = {}, path = "/index.html") {
    return (await this.get(options)).open(config, path);
  }

  async closeAll(): Promise<void> {
    const all = await Promise.all(this.sessions.values());
    this.sessions.clear();
    await Promise.all(all.map((session) => session.close()));
  }
}

/**
 * Page sessions on one browser, launched before the calling file's tests and closed after them.
 * The sessions of `ready` (the default one when none is named) are opened then too, each with one
 * page of ours loaded, so that no test's own time includes starting a renderer.
 */
export function browserSessions(...ready: ContextOptions[]): PageSessions {
  let browser: Browser;
  const sessions = new PageSessions(() => browser);
  beforeAll(async () => {
    browser = await launchChromium();
    await Promise.all((ready.length > 0 ? ready : [{}]).map((options) => sessions.open(fakeConfig(), options)));
  });
  afterAll(async () => {
    await sessions.closeAll();
    await browser?.close();
  });
  return sessions;
}

/**
 * Stops the page's clock once it has started: timers fire only when the test moves time on
 * (`page.clock.runFor`), after those due in the first second.
 */
export async function pauseClock(page: Page): Promise<void> {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

/** The commands the page has invoked so far, with their arguments. */
export function calls(page: Page): Promise<{ command: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: never[] } }).__fake.calls);
}

/** Whether a call is the update pill's own `status` call, which every start of the main page makes. */
export function isUpdateStatus(call: { command: string; args: Record<string, unknown> }): boolean {
  return call.command === "module_call" && call.args.id === "app.update" && call.args.method === "status";
}

/** The "disk.usage" methods the Disk view asks by itself when it starts and loads. */
export const DISK_VIEW_READS = [
  "targets",
  "summary",
  "sunburst",
  "children",
  "breadcrumb",
  "snapshots",
  "compare",
  "large_files",
  "duplicates",
  "treemap",
  "node",
  "fast_status",
];

/** Whether a call is one of the Disk view's own reads, which other pages' tests leave aside. */
export function isDiskViewCall(call: { command: string; args: Record<string, unknown> }): boolean {
  return (
    call.command === "module_call" && call.args.id === "disk.usage" && DISK_VIEW_READS.includes(call.args.method as string)
  );
}

/** Whether a call is fast mode's status call, which the page's fast-mode state makes once at start. */
export function isFastStatus(call: { command: string; args: Record<string, unknown> }): boolean {
  return call.command === "module_call" && call.args.method === "fast_status";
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
