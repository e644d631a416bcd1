// The settings view: the module list and its controls, errors, language, appearance, mode, about.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { ModuleInfo } from "../../src/shared/types";
import { DONE_SECONDS } from "../../src/main/settings/controls";
import { allModules } from "../fixtures/modules";
import { appInfo, browserSessions, calls, fakeConfig, isDiskViewCall, isFastStatus, isUpdateStatus, pauseClock, waitForStart, type ContextOptions, type FakeConfig } from "./harness";

const sessions = browserSessions({}, { clock: true });

async function openSettings(config: FakeConfig = fakeConfig(), options: ContextOptions = {}): Promise<Page> {
  const { page } = await sessions.open(config, options);
  await waitForStart(page);
  await page.click("#tab-settings");
  return page;
}

function changed(change: (modules: Record<string, ModuleInfo>) => void): ModuleInfo[] {
  const modules = allModules();
  change(Object.fromEntries(modules.map((m) => [m.manifest.id, m])));
  return modules;
}

function item(id: string): string {
  return `#module-list [data-module="${id}"]`;
}

// The update pill's own status call and fast mode's status call at start are left out.
async function commandArgs(page: Page, command: string): Promise<Record<string, unknown>[]> {
  return (await calls(page)).filter((c) => c.command === command && !isUpdateStatus(c) && !isDiskViewCall(c) && !isFastStatus(c)).map((c) => c.args);
}

async function bannerText(page: Page): Promise<string | null> {
  await page.waitForSelector("#error-banner:not([hidden])");
  return page.textContent("#error-banner");
}

describe("module list", () => {
  it("draws the groups in order, without unsupported modules or empty groups", async () => {
    const modules = changed((m) => {
      for (const id of ["disk.usage", "search.files", "network.ports"]) m[id].status = { kind: "unsupported" };
    });
    const page = await openSettings(fakeConfig({ modules }));
    const headings = await page.$$eval("#module-list .module-group", (h) => h.map((x) => x.textContent));
    expect(headings).toEqual(["Ling and reminders", "Security", "Other"]);
    const ids = await page.$$eval("#module-list .module", (items) => items.map((x) => (x as HTMLElement).dataset.module));
    expect(ids).toEqual([
      "pet.desktop",
      "reminder.break",
      "autostart.items",
      "autostart.watch",
      "network.connections",
      "browser.extensions",
      "privacy.camera_mic",
      "power.awake",
      "app.launch",
      "app.telemetry",
      "app.update",
    ]);
  });

  it("shows an always-on module's settings without an on-off switch", async () => {
    const page = await openSettings();
    const telemetry = item("app.telemetry");
    expect(await page.$$(`${telemetry} .module-head input`)).toHaveLength(0);
    expect(await page.$$(`${telemetry} .badge`)).toHaveLength(0);
    expect(await page.getAttribute(`${telemetry} .toggles`, "class")).toBe("toggles own");
    expect(await page.textContent(`${telemetry} .module-actions`)).toBe("Show what would be sent");
    const diskSwitch = `${item("disk.usage")} .module-head input.switch`;
    expect(await page.getAttribute(diskSwitch, "aria-label")).toBe("Turn Disk usage on or off");
    expect(await page.getAttribute(diskSwitch, "role")).toBe("switch");
  });

  it("shows only the head of a disabled module, and a link for the pet and the breaks", async () => {
    const modules = changed((m) => {
      m["disk.usage"].enabled = false;
      m["disk.usage"].status = { kind: "stopped" };
    });
    const page = await openSettings(fakeConfig({ modules }));
    expect(await page.$$eval(`${item("disk.usage")} > *`, (c) => c.map((x) => x.className))).toEqual(["module-head"]);
    for (const id of ["pet.desktop", "reminder.break"]) {
      expect(await page.$$eval(`${item(id)} > *`, (c) => c.map((x) => x.className))).toEqual(["module-head", "link"]);
      expect(await page.textContent(`${item(id)} .link`)).toBe("Set up on the Ling page →");
    }
    await page.click(`${item("pet.desktop")} .link`);
    expect(await page.$eval("#ling-view", (s) => (s as HTMLElement).hidden)).toBe(false);
  });

  it("leaves the ling page's alert toggles out", async () => {
    const page = await openSettings();
    for (const id of ["autostart.watch", "privacy.camera_mic"]) {
      const toggles = await page.$$eval(`${item(id)} input[data-toggle]`, (i) => i.map((x) => (x as HTMLElement).dataset.toggle));
      expect(toggles).not.toContain("pet_alert");
    }
    expect(await page.$$(`${item("autostart.watch")} .toggles`)).toHaveLength(0);
  });

  it("shows a failed module's error and a module waiting for a permission, retried on focus", async () => {
    const modules = changed((m) => {
      m["browser.extensions"].status = { kind: "failed", error: { key: "error.module.not_found", params: { id: "<b>x</b>" } } };
      m["network.ports"].status = { kind: "needs_permission", permission: "elevated" };
    });
    const page = await openSettings(fakeConfig({ modules }));
    expect(await page.textContent(`${item("browser.extensions")} .badge-failed`)).toBe("Error");
    expect(await page.textContent(`${item("browser.extensions")} p.error`)).toBe("Module <b>x</b> does not exist.");
    expect(await page.$$(`${item("browser.extensions")} p.error b`)).toHaveLength(0);
    const guide = `${item("network.ports")} .guide`;
    expect(await page.textContent(`${item("network.ports")} .badge-needs_permission`)).toBe("Needs permission");
    expect(await page.textContent(`${guide} p:first-child`)).toBe("Reading the whole drive quickly needs administrator rights.");
    await page.evaluate(() => {
      const ports = (window as any).__fake.state.modules.find((m: any) => m.manifest.id === "network.ports");
      ports.status = { kind: "running" };
      window.dispatchEvent(new Event("focus"));
    });
    await page.waitForSelector(guide, { state: "detached" });
    expect(await commandArgs(page, "retry_permissions")).toHaveLength(1);
  });
});

describe("module controls", () => {
  it("sends a toggle change and draws the answer", async () => {
    const page = await openSettings();
    const live = `${item("network.connections")} input[data-toggle=live]`;
    await page.click(live);
    await page.waitForFunction(() => (window as any).__fake.commands().filter((c: string) => c === "list_modules").length === 3);
    expect(await commandArgs(page, "set_module_toggle")).toEqual([{ id: "network.connections", toggle: "live", value: true }]);
    expect(await page.isChecked(live)).toBe(true);
  });

  it("keeps the focus on a switch or drop-down used from the keyboard through the redraw", async () => {
    const page = await openSettings();
    const focused = () => page.evaluate(() => {
      const active = document.activeElement as HTMLElement | null;
      return `${active?.closest<HTMLElement>("[data-module]")?.dataset.module}:${active?.dataset.toggle ?? active?.dataset.choice}`;
    });
    const live = `${item("network.connections")} input[data-toggle=live]`;
    await page.focus(live);
    await page.keyboard.press("Space");
    await page.waitForFunction(() => (window as any).__fake.commands().filter((c: string) => c === "list_modules").length === 3);
    expect(await page.isChecked(live)).toBe(true);
    expect(await focused()).toBe("network.connections:live");
    const shortcut = `${item("search.files")} select[data-choice=quick_key]`;
    await page.focus(shortcut);
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => (window as any).__fake.commands().includes("set_module_choice"));
    await page.waitForFunction(() => (window as any).__fake.commands().filter((c: string) => c === "list_modules").length >= 4);
    expect(await focused()).toBe("search.files:quick_key");
  });

  it("shows a failed change as its translated error, counts it, and clears it on success", async () => {
    const page = await openSettings(
      fakeConfig({ failures: { set_module_toggle: { error: { key: "error.config.write", params: { detail: "disk full" } }, once: true } } }),
    );
    const duplicates = `${item("disk.usage")} input[data-toggle=duplicates]`;
    await page.click(duplicates);
    expect(await bannerText(page)).toBe("Could not save settings: disk full");
    // The switch stays where the user put it.
    expect(await page.isChecked(duplicates)).toBe(false);
    expect((await commandArgs(page, "count_usage")).map((a) => a.key)).toContain("error.config.write");
    await page.click(duplicates);
    await page.waitForSelector("#error-banner", { state: "hidden" });
  });

  it("shows a plain-text refusal as an unknown error", async () => {
    const page = await openSettings(fakeConfig({ failures: { set_module_choice: { error: "invalid args `value` for command `set_module_choice`" } } }));
    await page.selectOption(`${item("disk.usage")} select[data-choice=snapshots_keep]`, "20");
    expect(await bannerText(page)).toBe("Something went wrong: invalid args `value` for command `set_module_choice`");
    expect((await commandArgs(page, "count_usage")).map((a) => a.key)).toContain("error.unknown");
  });

  it("offers the choices with the Windows texts and sends a pick", async () => {
    const page = await openSettings();
    const shortcut = `${item("search.files")} select[data-choice=quick_key]`;
    const labels = await page.$$eval(`${shortcut} option`, (o) => o.map((x) => x.textContent));
    expect(labels).toEqual(["Alt + Space", "Alt + Shift + Space", "Ctrl + Alt + Space"]);
    await page.selectOption(shortcut, "ctrl_alt_space");
    await page.waitForFunction(() => (window as any).__fake.commands().includes("set_module_choice"));
    expect(await commandArgs(page, "set_module_choice")).toEqual([{ id: "search.files", choice: "quick_key", value: "ctrl_alt_space" }]);
  });

  it("says beside the shortcut why it does not work, as the shell tells it", async () => {
    const taken = {
      failure: { accelerator: "Alt+Space", reason: { key: "error.shortcut.taken", params: { accelerator: "Alt+Space" } } },
    };
    const page = await openSettings(fakeConfig({ answers: { shortcut_state: taken } }));
    const note = `${item("search.files")} .shortcut-failure`;
    await page.waitForSelector(note);
    expect(await page.$$eval(`${note} p`, (p) => p.map((x) => x.textContent))).toEqual([
      "The shortcut Alt+Space is not working.",
      "Could not set up the shortcut: another program already uses Alt+Space.",
      "Pick another shortcut above.",
    ]);
    // Right after the shortcut's own control, which stays there to pick another.
    expect(await page.$eval(note, (n) => n.previousElementSibling?.querySelector("select")?.dataset.choice)).toBe("quick_key");
    const emit = (payload: unknown) => page.evaluate((p) => (window as any).__fake.emit("quick-shortcut", p), payload);
    await emit({ failure: null });
    await page.waitForSelector(note, { state: "detached" });
    await emit({ failure: { ...taken.failure, accelerator: "Control+Alt+Space" } });
    await page.waitForSelector(note);
    expect(await page.textContent(`${note} p`)).toBe("The shortcut Control+Alt+Space is not working.");
  });

  it("asks before a destructive action and then reads Done for two seconds", async () => {
    const page = await openSettings(fakeConfig(), { clock: true });
    const clear = `${item("disk.usage")} button[data-action=clear_snapshots]`;
    await page.click(clear);
    await page.waitForSelector("dialog.confirm[open]");
    expect(await page.textContent("dialog.confirm h2")).toBe("Delete all scan snapshots");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await page.keyboard.press("Escape");
    await page.waitForSelector("dialog.confirm", { state: "detached" });
    expect(await commandArgs(page, "module_call")).toEqual([]);
    await page.click(clear);
    await page.waitForSelector("dialog.confirm[open]");
    await pauseClock(page);
    await page.click("dialog.confirm .danger-fill");
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === "Done", clear);
    expect(await page.isDisabled(clear)).toBe(true);
    expect(await commandArgs(page, "module_call")).toEqual([{ id: "disk.usage", method: "clear_snapshots" }]);
    await page.clock.runFor(DONE_SECONDS * 1000 - 1);
    expect([await page.textContent(clear), await page.isDisabled(clear)]).toEqual(["Done", true]);
    await page.clock.runFor(1);
    expect([await page.textContent(clear), await page.isDisabled(clear)]).toEqual(["Delete all scan snapshots", false]);
  });

  it("shows an action's answer as indented JSON, in one block, as text", async () => {
    const preview = { device: "<img src=x onerror=alert(1)>", counts: { "page.disk": 2 } };
    const page = await openSettings(fakeConfig({ results: { "app.telemetry.preview": preview } }));
    const button = `${item("app.telemetry")} button[data-action=preview]`;
    await page.click(button);
    await page.click(button);
    await page.waitForFunction(
      () => (window as any).__fake.calls.filter((c: any) => c.command === "module_call" && c.args.id === "app.telemetry").length === 2,
    );
    const blocks = await page.$$eval(`${item("app.telemetry")} pre.action-result`, (b) => b.map((x) => x.textContent));
    expect(blocks).toEqual([JSON.stringify(preview, null, 2)]);
    expect(await page.$$(`${item("app.telemetry")} pre img`)).toHaveLength(0);
    expect(await page.$eval(item("app.telemetry"), (e) => e.lastElementChild?.tagName)).toBe("PRE");
  });

  it("shows a failed action in the banner", async () => {
    const modules = changed((m) => (m["app.update"].status = { kind: "running" }));
    const page = await openSettings(
      fakeConfig({ modules, failures: { module_call: { error: { key: "error.module.not_running", params: { id: "app.update" } } } } }),
    );
    await page.click(`${item("app.update")} button[data-action=check_now]`);
    expect(await bannerText(page)).toBe("The app.update module is switched off. Turn it on in Settings.");
  });
});

describe("language, appearance and mode", () => {
  it("sends the picked language and follows the answer", async () => {
    const page = await openSettings(fakeConfig({ systemLanguage: "ko" }));
    const options = await page.$$eval("#language-select option", (o) => o.map((x) => [(x as HTMLOptionElement).value, x.textContent]));
    expect(options).toEqual([["", "Same as system"], ["en", "English"], ["zh-CN", "简体中文"], ["ja", "日本語"], ["ko", "한국어"]]);
    expect(await page.$eval("#language-select", (s) => (s as HTMLSelectElement).value)).toBe("");
    await page.selectOption("#language-select", "ja");
    await page.waitForFunction(() => document.documentElement.lang === "ja");
    await page.selectOption("#language-select", "");
    await page.waitForFunction(() => document.documentElement.lang === "ko");
    expect(await commandArgs(page, "set_language")).toEqual([{ language: "ja" }, { language: null }]);
  });

  it("changes the theme of every open page at once", async () => {
    const page = await openSettings();
    const other = await (await sessions.get()).openExtra(fakeConfig(), "/quick.html");
    await page.bringToFront();
    await page.click('#theme-slot [data-theme="dark"]');
    expect(await page.getAttribute("html", "data-theme")).toBe("dark");
    await other.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    expect(await page.getAttribute('#theme-slot [data-theme="dark"]', "aria-checked")).toBe("true");
    expect(await page.evaluate(() => (window as any).__fake.themes)).toEqual([null, "dark"]);
    await page.click('#theme-slot [data-theme="system"]');
    await other.waitForFunction(() => !document.documentElement.hasAttribute("data-theme"));
    expect(await page.evaluate(() => localStorage.getItem("brisklet.theme"))).toBeNull();
  });

  it("changes the mode", async () => {
    const page = await openSettings();
    await page.click('#mode-slot .mode-card[data-mode="pro"]');
    await page.waitForFunction(() => document.body.dataset.mode === "pro");
    expect(await commandArgs(page, "set_mode")).toEqual([{ mode: "pro" }]);
    expect(await page.getAttribute('#mode-slot .mode-card[data-mode="pro"]', "aria-checked")).toBe("true");
    expect(await page.isVisible("#footer")).toBe(true);
  });
});

describe("about", () => {
  const crashes = [
    { time: 1714000000, version: "0.3.0", channel: "official", os: "windows-11", thread: "main", at: "app/src/tray:120:9" },
    { time: 1715947200, version: "0.3.0", channel: "official", os: "windows-11", thread: "scan", at: "disk/src/walk:88:14" },
  ];

  it("opens the maker's pages", async () => {
    const page = await openSettings();
    const links = await page.$$eval("#about-slot .link-row button", (b) => b.map((x) => x.textContent));
    expect(links).toEqual(["FAQ", "Support and feedback", "Privacy policy", "Terms of use"]);
    await page.click("#about-slot .link-row button >> nth=0");
    await page.waitForFunction(() => (window as any).__fake.commands().includes("open_website"));
    expect(await commandArgs(page, "open_website")).toEqual([{ url: "https://brisklet.app/faq" }]);
  });

  it("summarises, copies and clears the crash record", async () => {
    const page = await openSettings(fakeConfig({ crashRecords: crashes, appInfo: appInfo({ mode: "pro" }) }));
    expect(await page.textContent(".crash p:first-child")).toMatch(
      /^Brisklet closed unexpectedly 2 times, most recently on May 17, 2024, \d{1,2}:\d\d\s?[AP]M\.$/,
    );
    await page.click(".crash button >> nth=0");
    await page.waitForFunction(() => document.querySelector(".crash button")?.textContent === "Copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      "2024-04-24 23:06 UTC · 0.3.0 · official · windows-11 · main · app/src/tray:120:9\n" +
        "2024-05-17 12:00 UTC · 0.3.0 · official · windows-11 · scan · disk/src/walk:88:14",
    );
    await page.click(".crash button >> nth=1");
    await page.waitForSelector(".crash", { state: "detached" });
    expect(await commandArgs(page, "clear_crash_records")).toHaveLength(1);
  });

  it("keeps the crash block when clearing fails", async () => {
    const page = await openSettings(
      fakeConfig({ crashRecords: crashes, failures: { clear_crash_records: { error: { key: "error.crash.clear", params: { detail: "busy" } } } } }),
    );
    await page.click(".crash button >> nth=1");
    expect(await bannerText(page)).toBe("Could not clear the record: busy");
    expect(await page.isVisible(".crash")).toBe(true);
  });

  it("shows a copy without a clipboard in the banner", async () => {
    const page = await openSettings(fakeConfig({ crashRecords: crashes }));
    await page.evaluate(() => Object.defineProperty(navigator, "clipboard", { value: undefined }));
    await page.click(".crash button >> nth=0");
    expect(await bannerText(page)).toMatch(/^Something went wrong: .+/);
    expect(await page.textContent(".crash button >> nth=0")).toBe("Copy the record");
  });
});
