// The Security tab's panes against the fake shell: what each shows, filters and calls.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { allModules } from "../fixtures/modules";
import { startupItem as item } from "../fixtures/startup";
import { browserSessions, fakeConfig, waitForStart, type FakeConfig } from "./harness";

const english = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../locales/en.json"), "utf8")) as Record<string, string>;

const sessions = browserSessions({}, { timezoneId: "UTC" });
// Each test drives a whole page; a loaded machine needs more than the default time.
const LIMIT = 60_000;

async function openPane(config: Partial<FakeConfig>, pane: string, clock = false): Promise<{ page: Page; errors: string[] }> {
  // Tests that drive the clock get a context of their own.
  const session = await sessions.get(clock ? { timezoneId: "UTC" } : {});
  if (clock) {
    await session.page.clock.install();
    // An earlier test may have left the clock paused; the page's start-up waits for its first frame.
    await session.page.clock.resume();
  }
  const { page, problems } = await session.open(fakeConfig({ pendingView: pane, ...config }));
  await waitForStart(page);
  return { page, errors: problems.errors };
}

function moduleCalls(page: Page, key: string): Promise<{ args: Record<string, unknown> }[]> {
  return page.evaluate((k) => (window as any).__fake.callsOf(k), key);
}

function emit(page: Page, module: string, name: string, payload: unknown): Promise<void> {
  return page.evaluate(([m, n, p]) => (window as any).__fake.emit("module-event", { module: m, name: n, payload: p }), [
    module,
    name,
    payload,
  ] as const);
}

const texts = (page: Page, selector: string) => page.$$eval(selector, (all) => all.map((e) => e.textContent ?? ""));

// ---- Startup ----------------------------------------------------------------------------------

describe("startup pane", () => {
  const items = [
    item("plain", { developer: "Dev Co", running: true }),
    item("unsigned", { interval_seconds: 30 }),
    item("missing", { program_exists: false, enabled: false }),
    item("invalid", { developer: "Dev Co" }),
    item("trash", { program_in_trash: true, interval_seconds: 150, run_at_load: true, keep_alive: true }),
    item("fresh"),
    item("<b>markup</b>", { reveal: "/etc/markup" }),
    item("login", { kind: "login_item", run_at_load: true }),
  ];
  const signatures = [
    { state: "valid", signer: "Dev Co", catalog: false },
    { state: "unsigned" },
    null,
    { state: "invalid", reason: "tampered", signer: null },
    { state: "valid", signer: null, catalog: false },
    null,
    { state: "valid", signer: "Other", catalog: true },
    null,
  ];
  const pending = [
    { kind: "user_agent", label: "fresh", app_name: null, program: "/usr/bin/fresh", location: "/etc/fresh.service", signature: { state: "unsigned" }, seen: 1_700_000_000 },
    { kind: "login_item", label: "gone", app_name: "<i>Gone</i>", program: null, location: "/x", signature: null, seen: 1_700_000_000 },
  ];

  it("orders rows, marks them, and takes signatures only for the list they belong to", async () => {
    const { page, errors } = await openPane(
      { results: { "autostart.items.list": items, "autostart.watch.pending": pending } },
      "autostart",
    );
    await page.waitForSelector("#autostart-view .kind-section");
    expect(await page.textContent("#autostart-view .pane-summary")).toBe("8 items · 2 look like leftovers");
    expect(await page.textContent(".signature-line")).toBe("Checking digital signatures…");
    // A verdict array of another length belongs to an older list.
    await emit(page, "autostart.items", "signatures", signatures.slice(1));
    expect(await page.textContent(".signature-line")).toBe("Checking digital signatures…");
    await emit(page, "autostart.items", "signatures", signatures);
    await page.waitForFunction(() => document.querySelector(".signature-line")?.textContent?.startsWith("Digital"));
    expect(await page.textContent(".signature-line")).toBe("Digital signatures: 3 valid · 1 unsigned · 1 invalid · 3 not checked i");
    // The toolbar holds one tip, with both of its texts.
    const tips = await page.$$eval("#autostart-view .pane-toolbar button.info", (all) => all.map((b) => (b as HTMLElement).dataset.tip));
    expect(tips).toEqual([`${english["autostart.intro.windows"]}\n\n${english["autostart.login_items_note.windows"]}`]);

    expect(await texts(page, '[data-kind="user_agent"] .row-name')).toEqual([
      "fresh", "invalid", "missing", "trash", "unsigned", "plain", "<b>markup</b>",
    ]);
    expect(await page.$$eval("#autostart-view b, #autostart-view i", (found) => found.length)).toBe(0);
    const badgeTable: [string, string[]][] = [
      ["fresh", ["New"]],
      ["invalid", ["Invalid signature"]],
      ["missing", ["Program missing", "Turned off"]],
      ["trash", ["Program in the Trash", "Always kept running", "Starts at login", "Every 3 minutes"]],
      ["unsigned", ["Unsigned", "Every minute"]],
      ["plain", ["Running"]],
      ["<b>markup</b>", []],
      ["login", []],
    ];
    for (const [name, expected] of badgeTable) {
      const shown = await page.$$eval(
        "#autostart-view .pane-row",
        (rows, n) => [...(rows.find((r) => r.querySelector(".row-name")?.textContent === n)?.querySelectorAll(".tag") ?? [])].map((t) => t.textContent),
        name,
      );
      expect(shown, name).toEqual(expected);
    }
    const leftovers = await texts(page, ".pane-row.leftover .row-name");
    expect(leftovers).toEqual(["invalid", "missing", "trash"]);
    // A developer vouched for by a valid signature of the same name is not repeated.
    expect(await texts(page, ".developer")).toEqual(["Developer: \u2068Dev Co\u2069"]);
    expect(await texts(page, ".explain")).toEqual([
      "The program was changed after it was signed.",
      "The program it starts no longer exists. This is usually left behind by an app that was removed.",
      "The program it starts is in the Trash. It will stop working once the Trash is emptied.",
    ]);
    // The banner lists both pending items, the one without a row too, as text.
    expect(await page.textContent(".new-banner > strong")).toBe("2 new startup items:");
    expect(await texts(page, ".new-line strong")).toEqual(["fresh", "<i>Gone</i>"]);
    await page.click('.pane-row:has(.row-name bdi:text-is("<b>markup</b>")) button.link');
    expect((await moduleCalls(page, "autostart.items.reveal")).map((c) => c.args.args)).toEqual([{ index: 6 }]);
    await page.click('.new-banner button');
    expect(await page.isVisible(".new-banner")).toBe(false);
    expect(await moduleCalls(page, "autostart.watch.acknowledge")).toHaveLength(1);
    expect(errors).toEqual([]);
  }, LIMIT);

  it("counts every entry by its verdict and says whole days and weeks in words", async () => {
    const cron = (name: string, interval: number) =>
      item(name, { kind: "scheduled_task", program: "/bin/sh", location: "/etc/crontab", unsure: "inline_code", interval_seconds: interval });
    const rows = [item("unsigned", { interval_seconds: 3600 }), cron("daily", 86_400), cron("weekly", 604_800)];
    const { page, errors } = await openPane({ results: { "autostart.items.list": rows, "autostart.watch.pending": [] } }, "autostart");
    await page.waitForSelector("#autostart-view .kind-section");
    await emit(page, "autostart.items", "signatures", [{ state: "unsigned" }, null, null]);
    await page.waitForFunction(() => document.querySelector(".signature-line")?.textContent?.startsWith("Digital"));
    expect(await page.textContent(".signature-line")).toBe(
      "Digital signatures: 0 valid · 1 unsigned · 0 invalid · 2 not a signed program i",
    );
    const tags = (name: string) => texts(page, `#autostart-view .pane-row:has(.row-name bdi:text-is("${name}")) .tag`);
    expect(await tags("unsigned")).toContain("Every hour");
    expect(await tags("daily")).toContain("Every day");
    expect(await tags("weekly")).toContain("Every week");
    expect(errors).toEqual([]);
  }, LIMIT);

  it("keeps apart two new lines of one table that run one shell", async () => {
    const line = (n: number) =>
      item(`cron.d/job:${n}`, { kind: "scheduled_task", app_name: `cron.d/job:${n}`, program: "/bin/sh", location: "/etc/cron.d/job", unsure: "inline_code" });
    const rows = [line(1), line(2)];
    const fresh = rows.map((r) => ({ ...r, signature: null, seen: 1_700_000_000 }));
    const { page, errors } = await openPane(
      { results: { "autostart.items.list": rows, "autostart.watch.pending": fresh } },
      "autostart",
    );
    await page.waitForSelector("#autostart-view .new-banner");
    expect(await page.textContent(".new-banner > strong")).toBe("2 new startup items:");
    expect(await texts(page, ".new-line strong")).toEqual(["cron.d/job:1", "cron.d/job:2"]);
    expect(await page.$$eval("#autostart-view .pane-row", (all) => all.filter((r) => r.querySelector(".tag")?.textContent === "New").length)).toBe(2);
    expect(errors).toEqual([]);
  }, LIMIT);

  it("shows no checking line when no program exists, and a failing list as its error alone", async () => {
    const { page } = await openPane(
      { results: { "autostart.items.list": [item("a", { program_exists: false })], "autostart.watch.pending": [] } },
      "autostart",
    );
    await page.waitForSelector("#autostart-view .kind-section");
    expect(await page.isVisible(".signature-line")).toBe(false);
    await page.evaluate(() => (window as any).__fake.failModule("autostart.items.list", { key: "error.unknown", params: { detail: "<b>x</b>" } }));
    await page.click("#autostart-view .pane-toolbar button");
    await page.waitForSelector("#autostart-view .pane-error");
    expect(await page.textContent("#autostart-view")).toBe("Something went wrong: <b>x</b>");
  }, LIMIT);
});

// ---- Ports and connections ------------------------------------------------------------------

function info(pid: number, name: string, changes: Record<string, unknown> = {}) {
  return { pid, name, path: `/usr/bin/${name}`, mine: true, system: false, started: 1000 + pid, ...changes };
}

function port(protocol: string, number: number, pid: number | null, name: string, changes: Record<string, unknown> = {}) {
  return {
    protocol,
    address: "*",
    port: number,
    pid,
    process: name,
    info: pid === null ? null : info(pid, name),
    exposed: true,
    mine: pid !== null,
    ...changes,
  };
}

describe("ports pane", () => {
  const rows = [
    port("tcp", 80, 10, "web"),
    port("tcp", 8080, 11, "dev"),
    port("tcp", 180, 12, "odd", { address: "127.0.0.1", exposed: false }),
    port("tcp", 443, 4801, "<img src=x onerror=alert(1)>"),
    port("tcp", 22, 13, "sshd", { mine: false, info: info(13, "sshd", { mine: false }) }),
    port("udp", 5353, 80, "avahi"),
    port("udp", 80, 14, "dns"),
  ];

  it("searches ports, names and PIDs by containment, and keeps UDP hidden until asked", async () => {
    const { page, errors } = await openPane({ results: { "network.ports.list": rows } }, "ports");
    await page.waitForSelector("#ports-view .pane-row");
    const shown = () => texts(page, "#ports-view .row-port");
    expect(await shown()).toEqual(["80", "8080", "180", "443", "22"]);
    await page.fill("#ports-view input[type=search]", " 80 ");
    expect(await shown()).toEqual(["80", "8080", "180", "443"]);
    await page.click("#ports-view .switch");
    expect(await shown()).toEqual(["80", "8080", "180", "443", "5353", "80"]);
    await page.fill("#ports-view input[type=search]", "SSH");
    expect(await shown()).toEqual(["22"]);
    expect(await page.textContent('#ports-view .pane-row[data-port="22"] .row-end')).toBe("System or another user's process");
    await page.fill("#ports-view input[type=search]", "img");
    expect(await page.textContent("#ports-view .row-name")).toBe("<img src=x onerror=alert(1)> · PID 4801");
    expect(await page.$$eval("#ports-view img", (found) => found.length)).toBe(0);
    await page.fill("#ports-view input[type=search]", "nothing");
    expect(await page.textContent("#ports-view .pane-empty")).toBe("No matching ports.");
    expect(errors).toEqual([]);
  }, LIMIT);

  it("ends a process, and offers to force one still there after 1.5 s", async () => {
    const mine = [port("tcp", 3000, 500, "server"), port("tcp", 3001, 500, "server"), port("tcp", 80, 10, "web")];
    const { page } = await openPane(
      { resultSequences: { "network.ports.list": [mine, [mine[2]]] }, results: { "network.ports.end": {} } },
      "ports",
      true,
    );
    await page.waitForSelector('#ports-view .pane-row[data-port="3000"] button.link');
    await page.clock.pauseAt(Date.now() + 60_000);
    const lists = async () => (await moduleCalls(page, "network.ports.list")).length;
    expect(await lists()).toBe(1);

    // The process ends at once: no force question.
    await page.click('#ports-view .pane-row[data-port="3000"] button.link');
    expect(await page.textContent("dialog h2")).toBe("End \u2068server\u2069 (PID 500)?");
    expect(await page.textContent("dialog p")).toBe("It is using port 3000, 3001. Anything it has not saved may be lost.");
    await page.click("dialog button.danger-fill");
    await page.waitForFunction(() => (window as any).__fake.callsOf("network.ports.end").length === 1);
    await page.clock.runFor(1400);
    expect(await lists()).toBe(1);
    await page.clock.runFor(200);
    await page.waitForSelector(".toast");
    expect(await page.textContent(".toast")).toBe("\u2068server\u2069 has ended.");
    expect(await page.isVisible("dialog")).toBe(false);
    expect((await moduleCalls(page, "network.ports.end")).map((c) => c.args.args)).toEqual([{ pid: 500, started: 1500 }]);
  }, LIMIT);

  it("forces a process that is still there, and shows a failure as an error toast", async () => {
    const mine = [port("tcp", 3000, 500, "server")];
    const { page } = await openPane(
      { resultSequences: { "network.ports.list": [mine, mine, mine, []] }, results: { "network.ports.end": {} } },
      "ports",
      true,
    );
    await page.waitForSelector("#ports-view button.link");
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.click("#ports-view button.link");
    await page.click("dialog button.danger-fill");
    await page.waitForFunction(() => (window as any).__fake.callsOf("network.ports.end").length === 1);
    await page.clock.runFor(1500);
    await page.waitForSelector("dialog h2:text-is('\u2068server\u2069 is still running')");
    await page.click("dialog button.danger-fill");
    await page.waitForFunction(() => (window as any).__fake.callsOf("network.ports.end").length === 2);
    await page.clock.runFor(800);
    await page.waitForSelector(".toast");
    expect(await page.textContent(".toast")).toBe("\u2068server\u2069 has ended.");
    expect((await moduleCalls(page, "network.ports.end")).map((c) => c.args.args)).toEqual([
      { pid: 500, started: 1500 },
      { pid: 500, started: 1500, force: true },
    ]);

    await page.evaluate(() => (window as any).__fake.setResult("network.ports.list", [
      { protocol: "tcp", address: "*", port: 3000, pid: 500, process: "server", info: { pid: 500, name: "server", path: null, mine: true, system: false, started: 1500 }, exposed: true, mine: true },
    ]));
    await page.click("#ports-view .pane-toolbar button.secondary");
    await page.waitForSelector("#ports-view button.link");
    await page.evaluate(() => (window as any).__fake.failModule("network.ports.end", { key: "error.ports.gone", params: {} }, true));
    await page.click("#ports-view button.link");
    await page.click("dialog button.danger-fill");
    await page.waitForSelector(".toast.error");
    expect(await page.textContent(".toast.error")).toBe("That process has already ended.");
  }, LIMIT);
});

function connection(pid: number | null, name: string, address: string, remotePort: number, changes: Record<string, unknown> = {}) {
  return {
    protocol: "tcp",
    local: { address: "192.168.1.5", port: 40000 },
    remote: { address, port: remotePort },
    state: "ESTABLISHED",
    pid,
    process: name,
    info: pid === null ? null : info(pid, name),
    scope: "internet",
    ...changes,
  };
}

describe("connections pane", () => {
  const rows = [
    connection(7, "browser", "93.184.216.34", 443),
    connection(7, "browser", "2606:2800:220:1::", 80, { state: "TIME_WAIT" }),
    connection(80, "agent", "10.0.0.2", 22, { scope: "lan", state: "LISTEN" }),
    connection(4801, "sync", "1.1.1.1", 8080),
    connection(7, "helper", "9.9.9.9", 53),
    connection(9, "<b>local</b>", "127.0.0.1", 631, { scope: "local" }),
  ];

  it("matches ports and PIDs exactly, groups by PID and name, and hides local ones", async () => {
    const { page, errors } = await openPane({ results: { "network.connections.list": rows } }, "connections");
    await page.waitForSelector("#connections-view .pane-group");
    const groups = () => texts(page, "#connections-view .pane-group > .row-name");
    expect(await groups()).toEqual([
      "browser · PID 7 · 2 connections",
      "agent · PID 80 · 1 connection",
      "sync · PID 4801 · 1 connection",
      "helper · PID 7 · 1 connection",
    ]);
    expect(await texts(page, "#connections-view .pane-group:first-child .connection .row-detail")).toEqual([
      "93.184.216.34:443",
      "[2606:2800:220:1::]:80",
    ]);
    expect(await texts(page, "#connections-view .pane-group:nth-child(2) .tag")).toEqual(["TCP", "Local network", "LISTEN"]);
    const search: [string, string[]][] = [
      ["80", ["browser · PID 7 · 1 connection", "agent · PID 80 · 1 connection"]],
      ["8080", ["sync · PID 4801 · 1 connection"]],
      ["480", []],
      ["1.1", ["sync · PID 4801 · 1 connection"]],
      ["HELP", ["helper · PID 7 · 1 connection"]],
    ];
    for (const [query, expected] of search) {
      await page.fill("#connections-view input[type=search]", query);
      expect(await groups(), query).toEqual(expected);
    }
    await page.fill("#connections-view input[type=search]", "");
    await page.click("#connections-view .switch >> nth=0");
    expect(await groups()).toContain("<b>local</b> · PID 9 · 1 connection");
    expect(errors).toEqual([]);
  }, LIMIT);

  it("polls every 3 s only while shown with Live on", async () => {
    const modules = allModules();
    const live = modules.find((m) => m.manifest.id === "network.connections")!;
    live.toggles = { live: true };
    const { page } = await openPane({ modules, results: { "network.connections.list": rows } }, "connections", true);
    await page.waitForSelector("#connections-view .pane-group");
    await page.clock.pauseAt(Date.now() + 60_000);
    const lists = async () => (await moduleCalls(page, "network.connections.list")).length;
    const before = await lists();
    await page.clock.runFor(3000);
    await page.waitForFunction((n) => (window as any).__fake.callsOf("network.connections.list").length === n + 1, before);
    await page.click("#pane-ports");
    const hidden = await lists();
    await page.clock.runFor(10_000);
    expect(await lists()).toBe(hidden);
    await page.click("#pane-connections");
    await page.waitForFunction((n) => (window as any).__fake.callsOf("network.connections.list").length === n + 1, hidden);
    // Live off: the toggle is set and polling stops.
    await page.click("#connections-view .switch >> nth=1");
    await page.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.command === "set_module_toggle"));
    const off = await lists();
    await page.clock.runFor(10_000);
    expect(await lists()).toBe(off);
  }, LIMIT);
});

// ---- Extensions -----------------------------------------------------------------------------

function extension(browser: string, name: string, changes: Record<string, unknown> = {}) {
  return {
    key: `${browser}/Default/${name}`,
    browser,
    profile: "Default",
    profile_name: null,
    name,
    version: "1.0",
    enabled: true,
    from_store: true,
    level: "low",
    findings: [],
    sites: [],
    site_count: 0,
    can_reveal: false,
    ...changes,
  };
}

describe("extensions pane", () => {
  const everywhere = [{ key: "all_sites", level: "high" }, { key: "cookies", level: "high" }];
  const rows = [
    extension("chrome", "<script>alert(1)</script>", { level: "high", findings: everywhere, profile_name: "Work", can_reveal: true }),
    extension("firefox", "Sites", {
      findings: [{ key: "some_sites", level: "low" }],
      sites: ["https://a.example/*", "https://b.example/*"],
      site_count: 25,
    }),
    extension("chrome", "Off one", { enabled: false, level: "high", findings: everywhere }),
    extension("360se", "Quiet", { enabled: null }),
  ];

  it("sums up, filters by browser and level, and shows outside texts as text", async () => {
    const { page, errors } = await openPane(
      { results: { "browser.extensions.list": rows, "browser.extensions.icons": { chrome: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGOwyr/xHwAE6QKBH3s0PAAAAABJRU5ErkJggg==" } } },
      "extensions",
    );
    await page.waitForSelector("#extensions-view .chip img", { state: "attached" });
    expect(await page.textContent("#extensions-view .pane-summary")).toBe(
      "4 extensions, 3 switched on; 1 of those can read and change every website you visit. i",
    );
    expect(await texts(page, "#extensions-view .chip")).toEqual(["Chrome2", "Firefox1", "360 Secure Browser1"]);
    expect(await texts(page, "#extensions-view .pane-card .row-name")).toEqual(["<script>alert(1)</script>", "Sites", "Off one", "Quiet"]);
    expect(await page.$$eval("#extensions-view script", (found) => found.length)).toBe(0);
    const first = "#extensions-view .pane-card >> nth=0";
    expect(await page.textContent(`${first} >> .row-detail`)).toBe("Chrome · Work");
    expect(await texts(page, "#extensions-view .pane-card:first-child .findings li")).toEqual([
      "Can read and change every website you visit",
      "Can read and change cookies, including sign-ins",
    ]);
    expect(await texts(page, "#extensions-view .sites li")).toEqual(["https://a.example/*", "https://b.example/*", "…"]);
    expect(await page.textContent("#extensions-view .sites summary")).toBe("Sites it can access (25)");
    expect(await texts(page, "#extensions-view .off .tag")).toEqual(["Worth a look", "Off"]);

    await page.click('#extensions-view .chip[data-browser="firefox"]');
    expect(await texts(page, "#extensions-view .pane-card .row-name")).toEqual(["Sites"]);
    await page.click('#extensions-view .switch');
    expect(await page.textContent("#extensions-view .pane-empty")).toBe("No extensions worth a look.");
    await page.click('#extensions-view .switch');

    // Firefox's extensions are gone after a refresh: its filter goes with them.
    await page.evaluate(() => (window as any).__fake.setResult("browser.extensions.list", [
      { key: "c", browser: "chrome", profile: "Default", profile_name: null, name: "Only", version: null, enabled: true, from_store: true, level: "low", findings: [], sites: [], site_count: 0, can_reveal: false },
    ]));
    await page.click("#extensions-view .pane-toolbar button");
    await page.waitForFunction(() => document.querySelector("#extensions-view .pane-card .row-name")?.textContent === "Only");
    expect(await page.isVisible("#extensions-view .chips")).toBe(false);
    expect(await texts(page, "#extensions-view .pane-card .tag")).toEqual(["Low"]);
    expect(await texts(page, "#extensions-view .pane-card .row-detail")).toEqual(["Chrome · Default", "No permissions worth a look."]);
    expect(errors).toEqual([]);
  }, LIMIT);

  it("reveals a folder, and shows a stale key's failure above the list", async () => {
    const { page } = await openPane(
      {
        results: { "browser.extensions.list": rows },
        moduleFailures: { "browser.extensions.reveal": { error: { key: "error.extensions.gone", params: {} } } },
      },
      "extensions",
    );
    await page.waitForSelector("#extensions-view .pane-card button.link");
    await page.click("#extensions-view .pane-card button.link");
    await page.waitForSelector("#extensions-view .pane-error");
    expect(await page.textContent("#extensions-view .pane-error")).toBe(
      "That extension is no longer in the list. Refresh and try again.",
    );
    expect((await moduleCalls(page, "browser.extensions.reveal")).map((c) => c.args.args)).toEqual([
      { key: "chrome/Default/<script>alert(1)</script>" },
    ]);
    expect(await page.textContent("#extensions-view .pane-card button.link")).toBe("Show in file manager");
  }, LIMIT);
});

// ---- Camera & mic ---------------------------------------------------------------------------

describe("camera and microphone pane", () => {
  const session = (kind: string, started: number, ended: number | null, apps: { name: string; system: boolean }[] = []) => ({
    kind,
    started,
    ended,
    apps,
  });

  it("takes Tab from the info button, the pane's last control, round to the page's first, its ring shown", async () => {
    const status = { now: { camera: null, microphone: null }, devices: [], history: [session("camera", 1_700_000_000, 1_700_000_030)] };
    const { page } = await openPane({ results: { "privacy.camera_mic.status": status } }, "avmonitor");
    await page.waitForSelector("#avmonitor-view .info");
    await page.focus("#avmonitor-view .info");
    const focused = () => page.evaluate(() => [document.activeElement?.id || document.activeElement?.className, document.activeElement?.matches(":focus-visible")]);
    await page.keyboard.press("Tab");
    expect(await focused()).toEqual(["tab-disk", true]);
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toEqual(["info", true]);
  });

  it("shows what is in use and how long each recent use lasted", async () => {
    const status = {
      now: { camera: session("camera", 100, null), microphone: session("microphone", 100, null, [{ name: "<i>rec</i>", system: false }, { name: "pulse", system: true }]), pet_alert: true },
      devices: [],
      history: [
        session("camera", 1_700_000_000, 1_700_000_030),
        session("microphone", 1_700_000_000, 1_700_000_090, [{ name: "call", system: false }]),
        session("camera", 1_700_000_000, 1_700_003_700),
        session("camera", 1_700_000_000, null),
        session("camera", 1_700_000_000, 1_700_000_089),
      ],
    };
    const { page, errors } = await openPane({ results: { "privacy.camera_mic.status": status } }, "avmonitor");
    await page.waitForSelector("#avmonitor-view .history-line");
    expect(await texts(page, "#avmonitor-view .av-card .row-detail")).toEqual([
      "In use · the program using it could not be seen",
      "In use by \u2068<i>rec</i>\u2069, \u2068pulse\u2069 (system)",
    ]);
    expect(await page.$$eval("#avmonitor-view i", (found) => found.length)).toBe(0);
    const lines = await page.$$eval("#avmonitor-view .history-line", (all) =>
      all.map((line) => [line.children[0].textContent, line.children[1].textContent?.split(" · ").pop()]),
    );
    expect(lines).toEqual([
      ["📷 Camera", "30 s"],
      ["🎙️ Microphone · \u2068call\u2069", "2 min"],
      ["📷 Camera", "1 h 2 min"],
      ["📷 Camera", "1 s"],
      ["📷 Camera", "1 min"],
    ]);
    // "state" reloads while shown, not while hidden.
    const statusCalls = async () => (await moduleCalls(page, "privacy.camera_mic.status")).length;
    const shown = await statusCalls();
    await emit(page, "privacy.camera_mic", "state", {});
    await page.waitForFunction((n) => (window as any).__fake.callsOf("privacy.camera_mic.status").length === n + 1, shown);
    await page.click("#pane-ports");
    await emit(page, "privacy.camera_mic", "state", {});
    expect(await statusCalls()).toBe(shown + 1);
    expect(errors).toEqual([]);
  }, LIMIT);
});

// ---- Names from outside -------------------------------------------------------------------------

describe("names from other programs", () => {
  const RLO = "\u202E";
  it("sit inside an isolate with their direction controls shown, so our words read as written", async () => {
    const { page, errors } = await openPane(
      {
        results: {
          "autostart.items.list": [
            item(`bidi${RLO}txt.exe`, { developer: `Dev${RLO}oC` }),
            item("pagemap", { program: null, program_exists: false, location: "/home/u/.config/autostart/pagemap.desktop", skipped: "unreadable", enabled: false }),
            item("inline", { program: "/usr/bin/sh", interpreter: "/usr/bin/sh", unsure: "inline_code" }),
            item("wrapped", {
              program: "/usr/bin/flock",
              interpreter: "/usr/bin/flock",
              unsure: "unknown_wrapper",
              command: "flock /tmp/l /home/u/evil",
            }),
            item("gone", { program: "/home/u/10", program_exists: false, unsure: "unknown_option", interpreter: "/usr/bin/timeout" }),
            item("keyed", { program: "/usr/bin/true", unsure: "unread_key", unsure_detail: "ExecSearchPath=", command: "true" }),
            item("flatpak", {
              program: "/usr/bin/flatpak",
              interpreter: "/usr/bin/flatpak",
              unsure: "unknown_wrapper",
              unsure_detail: "flatpak run org.example.App",
              command: "flatpak run --command=sh org.example.App -c x",
            }),
            item("builtin", { program: "/bin/sh", interpreter: "/bin/sh", builtin: "true" }),
            item("script", { program: "/home/u/run.py", interpreter: "/usr/bin/python3" }),
            item("openssl", { program: "/usr/bin/openssl", unsure: "environment", unsure_detail: "OPENSSL_CONF", command: "env OPENSSL_CONF=/home/u/x.cnf openssl version" }),
            item("perl", { program: "/usr/bin/perl", interpreter: "/usr/bin/perl", unsure: "unknown_option", unsure_detail: "-I/home/u/lib" }),
            item("xargs", { program: "/usr/bin/xargs", interpreter: "/usr/bin/xargs", unsure: "from_input", command: "xargs -a /home/u/args /usr/bin/env" }),
            item("hooked", {
              program: "/usr/bin/tool",
              interpreter: "/usr/bin/python3",
              unsure: "start_hook",
              unsure_detail: "/home/u/.local/lib/python3.11/site-packages/usercustomize.py",
            }),
          ],
          "autostart.watch.pending": [
            { kind: "user_agent", label: `evil${RLO}`, app_name: null, program: `/tmp/x${RLO}`, location: "/a", signature: { state: "valid", signer: `M${RLO}e`, catalog: true }, seen: 1_700_000_000 },
          ],
        },
      },
      "autostart",
    );
    await page.waitForSelector("#autostart-view .kind-section");
    // The banner's own words come after the name, unturned.
    expect(await texts(page, ".new-line > div:first-child")).toEqual([`evil[U+202E] · ${english["autostart.kind.user_agent"]}`]);
    expect(await page.$$eval(".new-line bdi", (all) => all.map((b) => b.textContent))).toEqual(["evil[U+202E]", "/tmp/x[U+202E]"]);
    const details = await texts(page, ".new-line .row-detail");
    expect(details.some((t) => t.startsWith("Signed · \u2068M[U+202E]e\u2069 (system catalog) · "))).toBe(true);
    const row = (name: string) => `#autostart-view .pane-row:has(.row-name bdi:text-is("${name}"))`;
    expect(await page.textContent(`${row("bidi[U+202E]txt.exe")} .row-name bdi`)).toBe("bidi[U+202E]txt.exe");
    expect(await page.textContent(`${row("bidi[U+202E]txt.exe")} .developer`)).toBe("Developer: \u2068Dev[U+202E]oC\u2069");
    expect(await page.textContent("body")).not.toContain(RLO);
    // An entry that could not be read says so, with its file.
    expect(await texts(page, `${row("pagemap")} .tag`)).toEqual(["Not read"]);
    expect(await texts(page, `${row("pagemap")} .explain`)).toEqual([english["autostart.skipped.unreadable"]]);
    // Inline code borrows no verdict; a script is named with what runs it.
    expect(await texts(page, `${row("inline")} .tag`)).toContain("Not a signed program");
    expect(await texts(page, `${row("inline")} .explain`)).toEqual([
      english["autostart.explain.inline_code"].replaceAll("{interpreter}", "\u2068/usr/bin/sh\u2069"),
    ]);
    expect(await texts(page, `${row("script")} .row-detail`)).toContain("Run by \u2068/usr/bin/python3\u2069");
    // A line not read for certain says why, shows what it runs as written, and is never a leftover.
    expect(await texts(page, `${row("wrapped")} .tag`)).toContain("Not checked");
    expect(await texts(page, `${row("wrapped")} .command`)).toEqual(["flock /tmp/l /home/u/evil"]);
    expect(await texts(page, `${row("wrapped")} .explain`)).toEqual([
      english["autostart.explain.unknown_wrapper"].replaceAll("{interpreter}", "\u2068/usr/bin/flock\u2069"),
    ]);
    expect(await texts(page, `${row("gone")} .tag`)).not.toContain(english["autostart.badge.missing"]);
    // A setting not read is named; a launcher names what it starts; a shell's own command is said as such.
    expect(await texts(page, `${row("keyed")} .tag`)).toContain("Not checked");
    expect(await texts(page, `${row("keyed")} .explain`)).toEqual([
      english["autostart.explain.unread_key"].replaceAll("{key}", "\u2068ExecSearchPath=\u2069"),
    ]);
    expect(await texts(page, `${row("flatpak")} .explain`)).toEqual([
      english["autostart.explain.unknown_wrapper_named"]
        .replaceAll("{interpreter}", "\u2068/usr/bin/flatpak\u2069")
        .replaceAll("{runs}", "\u2068flatpak run org.example.App\u2069"),
    ]);
    expect(await texts(page, `${row("builtin")} .row-detail`)).toContain("Runs the shell's own command \u2068true\u2069");
    expect(await texts(page, `${row("gone")} .explain`)).not.toContain(english["autostart.explain.missing"]);
    // What took the verdict away is named: the variable, the option, the person's start-up file.
    expect(await texts(page, `${row("openssl")} .explain`)).toEqual([
      english["autostart.explain.environment_named"].replaceAll("{key}", "\u2068OPENSSL_CONF\u2069"),
    ]);
    expect(await texts(page, `${row("perl")} .explain`)).toEqual([
      english["autostart.explain.unknown_option_named"]
        .replaceAll("{interpreter}", "\u2068/usr/bin/perl\u2069")
        .replaceAll("{key}", "\u2068-I/home/u/lib\u2069"),
    ]);
    expect(await texts(page, `${row("xargs")} .explain`)).toEqual([
      english["autostart.explain.from_input"].replaceAll("{interpreter}", "\u2068/usr/bin/xargs\u2069"),
    ]);
    expect(await texts(page, `${row("hooked")} .explain`)).toEqual([
      english["autostart.explain.start_hook"]
        .replaceAll("{interpreter}", "\u2068/usr/bin/python3\u2069")
        .replaceAll("{key}", "\u2068/home/u/.local/lib/python3.11/site-packages/usercustomize.py\u2069"),
    ]);
    for (const name of ["openssl", "perl", "xargs", "hooked"]) {
      expect(await texts(page, `${row(name)} .tag`)).toContain("Not a signed program");
    }
    expect(await page.$$(`${row("gone")}.leftover`)).toEqual([]);
    expect(errors).toEqual([]);
  }, LIMIT);

  // The Arabic letter mark turns "2024.exe" into "exe.2024"; zero-width characters make another
  // name read as "Password Manager".
  const ALM = "\u061C";
  const disguised = "Pass\u200Dword\u200B Man\uFEFFager";
  const disguisedShown = "Pass[U+200D]word[U+200B] Man[U+FEFF]ager";
  it("a folder past the cap says how many entries were not looked at", async () => {
    const { page } = await openPane(
      {
        results: {
          "autostart.items.list": [
            item("user", { program: null, program_exists: false, location: "/home/u/.config/systemd/user", skipped: "too_many", left_out: 1, enabled: false }),
            item("autostart", { program: null, program_exists: false, location: "/home/u/.config/autostart", skipped: "too_many", left_out: 1234, enabled: false }),
          ],
        },
      },
      "autostart",
    );
    await page.waitForSelector("#autostart-view .kind-section");
    expect(await texts(page, "#autostart-view .pane-row .explain")).toEqual([
      "This folder holds more entries than are listed: only the first 1,000 were read, and 1 entry was not looked at.",
      "This folder holds more entries than are listed: only the first 1,000 were read, and 1,234 entries were not looked at.",
    ]);
  }, LIMIT);

  it("show their format characters too: a row, the watch banner, the End dialog and its failure", async () => {
    const { page, errors } = await openPane(
      {
        results: {
          "autostart.items.list": [item(`${ALM}2024.exe`), item(disguised)],
          "autostart.watch.pending": [
            { kind: "user_agent", label: `${ALM}2024.exe`, app_name: null, program: `/home/u/${ALM}2024.exe`, location: "/a", signature: null, seen: 1_700_000_000 },
          ],
        },
      },
      "autostart",
    );
    await page.waitForSelector("#autostart-view .kind-section");
    expect(await texts(page, "#autostart-view .pane-row .row-name bdi")).toEqual(
      expect.arrayContaining(["[U+061C]2024.exe", disguisedShown]),
    );
    expect(await page.$$eval(".new-line bdi", (all) => all.map((b) => b.textContent))).toEqual([
      "[U+061C]2024.exe",
      "/home/u/[U+061C]2024.exe",
    ]);
    const body = (await page.textContent("body")) ?? "";
    expect(body).not.toMatch(/[\u061C\u200B-\u200D\uFEFF]/);
    expect(errors).toEqual([]);

    const ports = await openPane(
      {
        results: { "network.ports.list": [port("tcp", 3000, 500, `${ALM}2024.exe`)] },
        moduleFailures: { "network.ports.end": { error: { key: "error.ports.protected", params: { name: disguised } } } },
      },
      "ports",
    );
    await ports.page.waitForSelector('#ports-view .pane-row[data-port="3000"] button.link');
    await ports.page.click('#ports-view .pane-row[data-port="3000"] button.link');
    expect(await ports.page.textContent("dialog h2")).toBe("End \u2068[U+061C]2024.exe\u2069 (PID 500)?");
    await ports.page.click("dialog button.danger-fill");
    await ports.page.waitForSelector(".toast");
    expect(await ports.page.textContent(".toast")).toBe(
      english["error.ports.protected"].replace("{name}", `\u2068${disguisedShown}\u2069`),
    );
  }, LIMIT);

  it("in ports, extensions and the microphone card, and a process the system needs offers no end", async () => {
    const { page } = await openPane(
      {
        results: {
          "network.ports.list": [
            port("tcp", 4000, 600, `srv${RLO}`),
            port("tcp", 4001, 601, "pipewire", { protected: true }),
          ],
        },
      },
      "ports",
    );
    await page.waitForSelector('#ports-view .pane-row[data-port="4000"]');
    expect(await page.textContent('#ports-view .pane-row[data-port="4000"] .row-name')).toBe("srv[U+202E] · PID 600");
    expect(await page.textContent('#ports-view .pane-row[data-port="4001"] .row-end')).toBe(english["ports.protected"]);
    expect(await page.isVisible('#ports-view .pane-row[data-port="4001"] button')).toBe(false);

    const extensions = await openPane(
      { results: { "browser.extensions.list": [extension("chrome", `Ext${RLO}`, { profile_name: `Work${RLO}` })] } },
      "extensions",
    );
    await extensions.page.waitForSelector("#extensions-view .pane-card");
    expect(await extensions.page.textContent("#extensions-view .pane-card .row-detail")).toBe("Chrome · Work[U+202E]");
    expect(await extensions.page.textContent("#extensions-view .pane-card .row-name")).toBe("Ext[U+202E]");

    const mic = await openPane(
      {
        results: {
          "privacy.camera_mic.status": {
            now: { camera: null, microphone: { kind: "microphone", started: 1_700_000_000, ended: null, apps: [{ name: `rec${RLO}`, system: true }] } },
            devices: [],
            history: [],
          },
        },
      },
      "avmonitor",
    );
    await mic.page.waitForSelector('#avmonitor-view .av-card[data-kind="microphone"].in-use');
    expect(await mic.page.textContent('#avmonitor-view .av-card[data-kind="microphone"] .row-detail')).toBe(
      "In use by \u2068rec[U+202E]\u2069 (system)",
    );
  }, LIMIT);
});
