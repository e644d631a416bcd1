// Fast mode's offer: its chip in a blank page over the fake shell, and its switch on the
// settings page.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { build, type Rollup } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { calls, fakeConfig, launchChromium, PageSessions, waitForStart, type FakeConfig } from "./harness";

const here = import.meta.dirname;
const FAKE_BRIDGE = readFileSync(resolve(here, "fake-bridge.js"), "utf8");
let browser: Browser;
const sessions = new PageSessions(() => browser);
let stateScript: string;

async function bundleState(): Promise<string> {
  const output = (await build({
    configFile: false,
    logLevel: "silent",
    resolve: { alias: { "@locales": resolve(here, "../../locales") } },
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(here, "fast-mode-entry.ts"), formats: ["iife"], name: "fastMode" },
    },
  })) as Rollup.RollupOutput[];
  return output[0].output[0].code;
}

beforeAll(async () => {
  [browser, stateScript] = await Promise.all([launchChromium(), bundleState()]);
  // The page is opened here, so that no test's own time includes starting a renderer.
  await sessions.get();
});
afterAll(async () => {
  await sessions.closeAll();
  await browser?.close();
});

function withStatus(available: boolean, enabled: boolean, extra: Record<string, unknown> = {}): FakeConfig {
  // Both modules answer the one status of the process.
  const status = { available, enabled };
  return fakeConfig({ results: { "disk.usage.fast_status": status, "search.files.fast_status": status, ...extra } });
}

/** A blank page whose body shows the offer of `kind` again after every change. */
async function offerPage(config: FakeConfig, kind = "search", note?: string): Promise<Page> {
  const { page } = await sessions.get();
  await page.goto("about:blank");
  await page.setContent("<!doctype html><body><main id=offer></main></body>");
  await page.addScriptTag({ content: `window.__fakeConfig = ${JSON.stringify(config)};\n${FAKE_BRIDGE}` });
  await page.addScriptTag({ content: stateScript });
  await page.evaluate(
    async ([k, n]) => {
      const w = window as any;
      const state = new w.fastMode.FastModeState();
      w.state = state;
      w.switchedOn = 0;
      const draw = () => {
        const offer = state.offer(k, k === "scan" ? "disk.usage" : "search.files", n ?? undefined);
        document.getElementById("offer")!.replaceChildren(...(offer ? [offer] : []));
      };
      state.onChange(draw);
      state.onSwitchedOn(() => (w.switchedOn += 1));
      await state.init();
      draw();
    },
    [kind, note ?? null],
  );
  return page;
}

function fast(page: Page, module: string, payload: Record<string, unknown>): Promise<void> {
  return page.evaluate(
    ([m, p]) => (window as any).__fake.emit("module-event", { module: m, name: "fast", payload: p }),
    [module, payload] as const,
  );
}

async function chip(page: Page): Promise<{ text: string; disabled: boolean } | null> {
  return page.evaluate(() => {
    const button = document.querySelector<HTMLButtonElement>("#offer .fast-chip");
    // Waiting, the chip is marked as not to be used and keeps its focus.
    const disabled = button?.disabled === true || button?.getAttribute("aria-disabled") === "true";
    return button ? { text: button.textContent ?? "", disabled } : null;
  });
}

const offerText = (page: Page) => page.evaluate(() => document.getElementById("offer")!.textContent);
const switchedOn = (page: Page) => page.evaluate(() => (window as any).switchedOn as number);

describe("fast-mode offer", () => {
  it("offers nothing when fast mode is not available, or on with nothing pending", async () => {
    expect(await chip(await offerPage(withStatus(false, false)))).toBeNull();
    expect(await chip(await offerPage(withStatus(true, true)))).toBeNull();
    const page = await offerPage(withStatus(true, false), "scan", "fast.scan.offer");
    expect(await chip(page)).toEqual({ text: "Scan faster with fast mode", disabled: false });
    expect(await offerText(page)).toContain("makes a scan like this one much quicker");
  });

  it("waits after a click, hides a declined prompt and shows other errors", async () => {
    const page = await offerPage(withStatus(true, false));
    await page.click("#offer .fast-chip");
    expect(await chip(page)).toEqual({ text: "Waiting for permission…", disabled: true });
    const enables = (await calls(page)).filter((c) => c.command === "module_call" && c.args.method === "enable_fast");
    expect(enables.map((c) => c.args.id)).toEqual(["search.files"]);

    await fast(page, "search.files", { enabled: false, error: { key: "error.elevated.declined" } });
    expect(await chip(page)).toEqual({ text: "Find files faster with fast mode", disabled: false });
    expect(await page.$("#offer .fast-error")).toBeNull();
    expect(await switchedOn(page)).toBe(0);

    await page.click("#offer .fast-chip");
    await fast(page, "disk.usage", {
      enabled: false,
      error: { key: "error.elevated.failed", params: { detail: "the helper did not connect" } },
    });
    expect(await page.textContent("#offer .fast-error")).toBe("Could not turn on fast mode: the helper did not connect");
  });

  it("calls the switched-on listeners only for the user's own click, never while waiting", async () => {
    const page = await offerPage(withStatus(true, false));
    // A remembered fast mode coming back by itself.
    await fast(page, "disk.usage", { enabled: true, waiting: true });
    expect(await chip(page)).toEqual({ text: "Waiting for permission…", disabled: true });
    await fast(page, "disk.usage", { enabled: true });
    expect(await switchedOn(page)).toBe(0);
    expect(await chip(page)).toBeNull();
    expect(await offerText(page)).toBe("");

    await fast(page, "disk.usage", { enabled: false });
    await page.click("#offer .fast-chip");
    await fast(page, "search.files", { enabled: true, waiting: true });
    expect(await switchedOn(page)).toBe(0);
    await fast(page, "search.files", { enabled: true });
    expect(await switchedOn(page)).toBe(1);
    expect(await chip(page)).toBeNull();
    // Turned on from the chip, its place says so rather than going blank; off again, the chip is back.
    expect(await page.textContent("#offer .fast-on")).toBe("Fast mode is on.");
    await fast(page, "disk.usage", { enabled: false });
    expect(await page.$("#offer .fast-on")).toBeNull();
    expect(await chip(page)).not.toBeNull();
  });

  it("keeps what an event said over a status asked for before it, and takes a later status", async () => {
    const page = await offerPage(withStatus(true, false));
    const key = "module_call:search.files.fast_status";
    await page.evaluate((k) => {
      const w = window as any;
      w.__fake.hold(k);
      w.asked = w.state.refresh("search.files");
    }, key);
    await page.waitForFunction((k) => (window as any).__fake.waiting(k).length === 1, key);
    // Turned on while the status was on its way: the answer was read before the change.
    await fast(page, "search.files", { enabled: true });
    await page.evaluate(async (k) => {
      const w = window as any;
      w.__fake.release(k, { available: true, enabled: false });
      await w.asked;
    }, key);
    expect(await page.evaluate(() => (window as any).state.enabled)).toBe(true);
    expect(await chip(page)).toBeNull();
    // Asked for after the event, the status is what the drives are now.
    await page.evaluate(async (k) => {
      const w = window as any;
      w.__fake.unhold(k);
      await w.state.refresh("search.files");
    }, key);
    expect(await page.evaluate(() => (window as any).state.enabled)).toBe(false);
    expect(await chip(page)).not.toBeNull();
  });

  it("shows a failed call at once and lets the user try again", async () => {
    const page = await offerPage(withStatus(true, false));
    await page.evaluate(() =>
      (window as any).__fake.fail("module_call", { key: "error.elevated.failed", params: { detail: "no threads" } }, true),
    );
    await page.click("#offer .fast-chip");
    await page.waitForSelector("#offer .fast-error");
    expect(await page.textContent("#offer .fast-error")).toBe("Could not turn on fast mode: no threads");
    expect(await chip(page)).toEqual({ text: "Find files faster with fast mode", disabled: false });
  });
});

describe("settings switch", () => {
  async function openSettings(config: FakeConfig): Promise<Page> {
    const { page } = await sessions.open(config);
    await waitForStart(page);
    await page.click("#tab-settings");
    return page;
  }
  const fastSwitch = '#module-list [data-module="search.files"] input[data-fast="setting"]';

  it("turns fast mode on and off through search.files and follows the events", async () => {
    const page = await openSettings(withStatus(true, false));
    await page.waitForSelector(fastSwitch);
    expect(await page.isChecked(fastSwitch)).toBe(false);
    await page.click(fastSwitch);
    await page.waitForSelector(`${fastSwitch}:disabled`);
    await fast(page, "search.files", { enabled: true });
    await page.waitForSelector(`${fastSwitch}:checked:not(:disabled)`);
    await page.click(fastSwitch);
    const methods = (await calls(page))
      .filter((c) => c.command === "module_call" && (c.args.method as string).endsWith("_fast"))
      .map((c) => `${c.args.id} ${c.args.method}`);
    expect(methods).toEqual(["search.files enable_fast", "search.files disable_fast"]);
  });

  it("is absent when fast mode is not available", async () => {
    const page = await openSettings(withStatus(false, false));
    await page.waitForSelector('#module-list [data-module="search.files"]');
    expect(await page.$(fastSwitch)).toBeNull();
  });

  it("follows the drives each time the page is shown: gone while no NTFS drive answers, though on", async () => {
    const page = await openSettings(withStatus(true, true));
    await page.waitForSelector(`${fastSwitch}:checked`);
    // The drives are unmounted while another page shows.
    await page.click("#tab-disk");
    await page.evaluate(() => (window as any).__fake.setResult("search.files.fast_status", { available: false, enabled: true }));
    await page.click("#tab-settings");
    await page.waitForSelector(fastSwitch, { state: "detached" });
    await page.click("#tab-disk");
    await page.evaluate(() => (window as any).__fake.setResult("search.files.fast_status", { available: true, enabled: true }));
    await page.click("#tab-settings");
    await page.waitForSelector(`${fastSwitch}:checked`);
  });
});
