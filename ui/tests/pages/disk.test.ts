// The Disk tab in headless Chromium, in front of the scripted disk module.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { diskCalls, diskConfig, diskEvent, waitForResults } from "./disk-harness";
import { browserSessions, pauseClock, type ContextOptions, type FakeConfig } from "./harness";

const sessions = browserSessions({ width: 1100, height: 900 }, { width: 1100, height: 900, clock: true });

async function open(config: FakeConfig, options: ContextOptions = {}): Promise<Page> {
  const { page } = await sessions.open(config, { height: 900, width: 1100, ...options });
  return page;
}

async function methods(page: Page): Promise<string[]> {
  return (await diskCalls(page)).map((c) => c.method);
}

async function argsOf(page: Page, method: string): Promise<unknown[]> {
  return (await diskCalls(page)).filter((c) => c.method === method).map((c) => c.args);
}

// Each test drives a page through several answers; a loaded machine needs the room.
describe("start screen and scanning", { timeout: 120000 }, () => {
  it("shows the volume's mood, scans the picked target with progress and opens the results", async () => {
    const page = await open(diskConfig({ state: "idle", scanMs: null }));
    await page.waitForSelector(".disk-scan");
    expect(await page.textContent(".disk-mood")).toBe("Plenty of room: 250 GiB free");
    await page.click('.target-chip[data-target="drive_e"]');
    expect(await page.getAttribute('.target-chip[data-target="drive_e"]', "aria-checked")).toBe("true");
    await page.click(".disk-scan");
    await page.waitForSelector(".disk-progress");
    expect(await argsOf(page, "start_scan")).toEqual([{ target: "drive_e" }]);
    // The chips and mood lines give way to the progress line, which follows the events.
    expect(await page.$(".disk-targets")).toBeNull();
    expect(await page.$(".disk-mood")).toBeNull();
    await page.waitForFunction(() => /Scanning… [\d,]+ files/.test(document.querySelector(".disk-progress-text")?.textContent ?? ""));
    await page.evaluate(() => (window as any).__fakeDisk.finish());
    await waitForResults(page);
    expect(await page.inputValue(".disk-target-menu")).toBe("drive_e");
    expect(await page.textContent(".disk-done")).toMatch(/in [\d,]+ items, measured in 8\.4 s$/);
  });

  it("carries out a Scan pressed while a picked place is read, or says why it cannot", async () => {
    const page = await open(diskConfig({ state: "idle", scanMs: null }));
    await page.waitForSelector(".disk-scan");
    const TARGETS = "module_call:disk.usage.targets";
    // The targets as the read under way answers them: the home folder's free space has moved on,
    // or the home folder's drive no longer answers.
    const answer = (answering: boolean) =>
      page.evaluate(
        ([key, answering]) =>
          (window as any).__fake.release(
            key,
            (window as any).__fakeDisk.targets.map((t: any) =>
              t.id === "home" ? { ...t, answering, volume: answering ? { ...t.volume, available_for_user: t.volume.available_for_user - 4096 } : null } : t,
            ),
          ),
        [TARGETS, answering] as const,
      );
    await page.evaluate((key) => (window as any).__fake.hold(key), TARGETS);
    await page.click('.target-chip[data-target="home"]');
    await page.waitForFunction((key) => (window as any).__fake.waiting(key).length === 1, TARGETS);
    // The button is pressed before the read answers and let go after.
    const box = (await (await page.$(".disk-scan"))!.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    expect(await answer(true)).toBe(true);
    // The answer is applied in the tasks before this one.
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    await page.mouse.up();
    await page.waitForSelector(".disk-progress");
    expect(await argsOf(page, "start_scan")).toEqual([{ target: "home" }]);
    await page.click(".disk-progress button");
    await page.waitForSelector(".disk-scan");

    // A whole click while the read is under way waits for it, and is refused with its reason.
    await page.evaluate((key) => (window as any).__fake.unhold(key), TARGETS);
    const reads = await page.evaluate(() => (window as any).__fake.callsOf("disk.usage.targets").length);
    await page.click('.target-chip[data-target="startup_disk"]');
    await page.waitForFunction((n) => (window as any).__fake.callsOf("disk.usage.targets").length > n, reads);
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    await page.evaluate((key) => (window as any).__fake.hold(key), TARGETS);
    await page.click('.target-chip[data-target="home"]');
    await page.waitForFunction((key) => (window as any).__fake.waiting(key).length === 1, TARGETS);
    await page.click(".disk-scan");
    expect(await answer(false)).toBe(true);
    await page.waitForSelector(".disk-error");
    expect(await page.textContent(".disk-error")).toBe(english["disk.target_not_answering"].replace("{name}", "Home folder"));
    expect(await argsOf(page, "start_scan")).toEqual([{ target: "home" }]);
  });

  it("keeps the Scan button where it is while a read brings a place's figures or loses them", async () => {
    const page = await open(diskConfig({ state: "idle", scanMs: null }));
    await page.waitForSelector(".disk-scan");
    const TARGETS = "module_call:disk.usage.targets";
    const read = async (volume: boolean) => {
      await page.evaluate((key) => (window as any).__fake.hold(key), TARGETS);
      await page.click('.target-chip[data-target="home"]');
      await page.waitForFunction((key) => (window as any).__fake.waiting(key).length === 1, TARGETS);
      await page.evaluate(
        ([key, volume]) =>
          (window as any).__fake.release(
            key,
            (window as any).__fakeDisk.targets.map((t: any) => (t.id === "home" && !volume ? { ...t, volume: null } : t)),
          ),
        [TARGETS, volume] as const,
      );
      await page.waitForFunction((volume) => (document.querySelector(".disk-mood") !== null) === volume, volume);
      return (await (await page.$(".disk-scan"))!.boundingBox())!.y;
    };
    const without = await read(false);
    expect(await read(true)).toBe(without);
    expect(await read(false)).toBe(without);
  });

  it("says so when a drive's volume is not answering, and shows no space for it", async () => {
    const volume = { total: 512e9, available: 250e9, available_for_user: 250e9 };
    const row = { cloud: false, folder: false, granted: true, fast: false, answering: true };
    const page = await open(
      diskConfig({
        state: "idle",
        targets: [
          { ...row, id: "startup_disk", label: null, root: "/", volume },
          { ...row, id: "drive_x", label: "Backup (/mnt/backup)", root: "/mnt/backup", volume: null, answering: false },
        ],
      }),
    );
    await page.waitForSelector(".disk-mood");
    expect(await page.$(".disk-silent")).toBeNull();
    expect(await page.isEnabled(".disk-scan")).toBe(true);
    await page.click('.target-chip[data-target="drive_x"]');
    await page.waitForSelector(".disk-silent");
    expect(await page.textContent(".disk-silent")).toBe(english["disk.not_answering"]);
    expect(await page.$(".disk-mood")).toBeNull();
    // Its Scan button stays, disabled while the drive does not answer.
    expect(await page.isDisabled(".disk-scan")).toBe(true);
    await page.click('.target-chip[data-target="startup_disk"]');
    expect(await page.isEnabled(".disk-scan")).toBe(true);
  });

  // The label of a drive comes from outside; the access dialog's title is one of our sentences.
  it("asks for access with the drive's label isolated and its invisible characters shown", async () => {
    const volume = { total: 512e9, available: 250e9, available_for_user: 250e9 };
    const row = { cloud: false, folder: false, granted: true, fast: false, answering: true };
    const page = await open(
      diskConfig({
        state: "idle",
        targets: [
          { ...row, id: "startup_disk", label: null, root: "/", volume },
          { ...row, id: "drive_x", label: "\u061C2024\u200B\u202E", root: "/mnt/x", volume, granted: false },
        ],
      }),
    );
    await page.click('.target-chip[data-target="drive_x"]');
    await page.waitForSelector(".disk-access button");
    const shown = "\u2068[U+061C]2024[U+200B][U+202E]\u2069";
    expect(await page.textContent(".disk-access button")).toBe(english["disk.access.choose"].replace("{name}", shown));
    await page.click(".disk-access button");
    await page.waitForFunction(() => (window as any).__fake.callsOf("disk.usage.ask_access").length === 1);
    const asked = await page.evaluate(() => (window as any).__fake.callsOf("disk.usage.ask_access")[0].args.args);
    expect(asked).toEqual({ target: "drive_x", message: english["disk.access.dialog"].replace("{name}", shown) });
  });

  it("names the folders a scan left out and a snapshot it could not save beside the result", async () => {
    const page = await open(
      diskConfig({
        state: "done",
        leftOut: [{ key: "error.disk.not_answering", params: { path: "~/Dropbox" } }],
        snapshotError: { key: "error.snapshot.not_saved", params: { path: "/data/snapshots", detail: "No space left on device (os error 28)" } },
      }),
    );
    await waitForResults(page);
    expect(await page.textContent(".disk-left-out")).toBe("~/Dropbox was not read: the drive is not answering");
    expect(await page.textContent(".disk-toolbar .disk-snapshot-error")).toBe(
      english["error.snapshot.not_saved"]
        .replace("{path}", "/data/snapshots")
        .replace("{detail}", `${english["error.os.no_space"]} (No space left on device)`),
    );
  });

  it("shows NTFS metadata as the system's, never offered for the trash nor a file manager, and says why the total exceeds du", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40, ntfsMetadata: true }));
    await waitForResults(page);
    expect(await page.textContent(".disk-ntfs-metadata")).toBe(english["disk.ntfs_metadata"].replace("{size}", "384 MiB"));

    await page.click('[data-section="large"]');
    await page.waitForSelector(".system-group");
    const system = await page.$$eval(".system-group .file-row", (rows, reveal) =>
      rows.map((r) => ({
        name: r.querySelector(".file-name")!.textContent,
        badge: r.querySelector(".badge.system")?.textContent,
        trash: !!r.querySelector(".danger"),
        reveal: [...r.querySelectorAll(".disk-actions button")].some((b) => b.textContent === reveal),
      })),
      english["disk.reveal.windows"],
    );
    const metadata = system.filter((row) => row.name!.startsWith("$"));
    expect(metadata.map((row) => row.name)).toEqual(["$MFT", "$LogFile"]);
    for (const row of metadata) expect(row).toMatchObject({ badge: english["files.system.ntfs"], trash: false, reveal: false });
    expect(system.filter((row) => !row.name!.startsWith("$")).every((row) => row.reveal)).toBe(true);
    const listed = await page.$$eval(".file-list .file-row .file-name", (names) => names.map((n) => n.textContent));
    expect(listed.filter((name) => name!.startsWith("$"))).toEqual([]);
  });

  it("counts in the chips of the largest files what the list shows", async () => {
    const page = await open(diskConfig({ state: "done", photos: 400 }));
    await waitForResults(page);
    await page.click('[data-section="large"]');
    await page.waitForSelector(".type-chip");
    expect(await page.textContent('.type-chip[data-type="all"]')).toBe("All (200)");
    expect(await page.textContent(".files-hint")).toBe("The 200 largest files of this scan.");
    expect(await page.$$(".file-list .file-row")).toHaveLength(200);
  });

  it("stops a running scan and returns to the start screen", async () => {
    const page = await open(diskConfig({ state: "idle", scanMs: null }));
    await page.click(".disk-scan");
    await page.click(".disk-progress button");
    await page.waitForSelector(".disk-scan");
    expect(await methods(page)).toContain("cancel_scan");
  });

  it("shows a failed scan's message and a failed call's error", async () => {
    let page = await open(diskConfig({ state: "failed" }));
    await page.waitForSelector(".disk-error");
    expect(await page.textContent(".disk-error")).toBe("Could not open E:\\: The device is not ready. (os error 21)");
    page = await open(
      diskConfig({ state: "idle" }, { moduleAnswers: [{ id: "disk.usage", method: "start_scan", error: { key: "error.disk.thread", params: { detail: "no threads" } } }] }),
    );
    await page.click(".disk-scan");
    await page.waitForSelector(".disk-error");
    expect(await page.textContent(".disk-error")).toBe("Could not start the scan: no threads");
  });

  it("counts the used figure up, at once when reduced motion is asked for", async () => {
    // Records every text the used line shows, from its first one on.
    const recorder = `new MutationObserver(() => {
      const text = document.querySelector(".disk-used")?.textContent;
      const seen = (window.__usedTexts = window.__usedTexts || []);
      if (text && seen[seen.length - 1] !== text) seen.push(text);
    }).observe(document, { subtree: true, childList: true, characterData: true });`;
    const final = "262 GiB of 512 GiB used";
    for (const reducedMotion of ["no-preference", "reduce"] as const) {
      const session = await sessions.get({ height: 900, width: 1100 });
      await session.page.emulateMedia({ reducedMotion });
      const { page } = await session.open(diskConfig({ state: "idle" }, { scripts: [recorder] }));
      await page.waitForFunction((text) => document.querySelector(".disk-used")?.textContent === text, final);
      const seen: string[] = await page.evaluate(() => (window as any).__usedTexts);
      if (reducedMotion === "reduce") expect(seen).toEqual([final]);
      else expect(seen[0]).toBe("0 B of 512 GiB used");
      await session.page.emulateMedia({ reducedMotion: "no-preference" });
    }
  });

  it("shows its loading state while the targets and the summary are pending, then the start screen", async () => {
    const config = diskConfig({ state: "idle" });
    config.hold = ["module_call:disk.usage.targets", "module_call:disk.usage.summary"];
    const page = await open(config);
    const waiting = (method: string) =>
      page.waitForFunction((m) => (window as any).__fake.waiting(`module_call:disk.usage.${m}`).length === 1, method);
    // Answers a held call with what the scripted module says.
    const answer = (method: string) =>
      page.evaluate((m) => {
        const value = (window as any).__fakeModules["disk.usage"](m, {});
        return (window as any).__fake.release(`module_call:disk.usage.${m}`, value);
      }, method);
    const loading = '.disk-start.loading[aria-busy="true"] .start-ring.loading';
    const startScreen = ".disk-targets, .disk-scan, .disk-mood, .disk-error";

    await waiting("targets");
    await page.waitForSelector(loading);
    expect(await page.textContent(".start-ring-label text")).toBe("Startup disk");
    expect(await page.$(startScreen)).toBeNull();

    expect(await answer("targets")).toBe(true);
    await waiting("summary");
    expect(await page.$(loading)).not.toBeNull();
    expect(await page.$(startScreen)).toBeNull();

    expect(await answer("summary")).toBe(true);
    await page.waitForSelector(".disk-scan");
    expect(await page.$(".disk-start.loading, .start-ring.loading, [aria-busy]")).toBeNull();
    expect(await page.textContent(".disk-mood")).toBe("Plenty of room: 250 GiB free");
    expect(await page.$$eval(".target-chip", (chips) => chips.length)).toBe(4);
  });

  it("leaves its loading state for the failure when the summary is refused", async () => {
    const config = diskConfig({ state: "idle" });
    config.hold = ["module_call:disk.usage.summary"];
    const page = await open(config);
    await page.waitForFunction(() => (window as any).__fake.waiting("module_call:disk.usage.summary").length === 1);
    expect(await page.$(".disk-start.loading")).not.toBeNull();
    const refusal = { key: "error.disk.thread", params: { detail: "no threads" } };
    await page.evaluate((error) => (window as any).__fake.release("module_call:disk.usage.summary", error, true), refusal);
    await page.waitForSelector(".disk-error");
    expect(await page.textContent(".disk-error")).toBe("Could not start the scan: no threads");
    expect(await page.$(".disk-start.loading")).toBeNull();
    expect(await page.$(".disk-scan")).not.toBeNull();
  });

  it("scans a folder chosen in the picker at once, and only redraws when none was chosen", async () => {
    const page = await open(diskConfig({ state: "idle", scanMs: null, chosen: "folder_0123456789ab" }));
    await page.waitForSelector(".disk-scan");
    await page.click(".choose-folder");
    await page.waitForSelector(".disk-progress");
    expect(await argsOf(page, "start_scan")).toEqual([{ target: "folder_0123456789ab" }]);

    const other = await open(diskConfig({ state: "idle" }));
    await other.waitForSelector(".disk-scan");
    await diskEvent(other, "folder_chosen", { target: null });
    await other.waitForFunction(
      () => (window as any).__fake.moduleCalls("disk.usage").filter((c: any) => c.method === "targets").length === 2,
    );
    expect(await methods(other)).not.toContain("start_scan");
    await other.waitForSelector(".disk-scan");
  });
});

describe("results", { timeout: 120000 }, () => {
  it("adds the other-used-space slice at the startup disk's root only", async () => {
    const page = await open(diskConfig({ state: "done" }));
    await waitForResults(page);
    expect(await page.$$eval(".ring-seg.kind-other_space", (all) => all.length)).toBe(1);
    await page.click(".child-row .child-name.link");
    await page.waitForSelector(".disk-crumbs .crumb.link");
    expect(await page.$(".ring-seg.kind-other_space")).toBeNull();
    // No NaN anywhere in the ring's geometry or the bars.
    const geometry = await page.$$eval(".ring-seg", (all) => all.map((p) => p.getAttribute("d")).join(" "));
    expect(geometry).not.toContain("NaN");
  });

  it("gives a folder the same share in the headline and in the map's legend", async () => {
    // A home folder of 1,000,000,000 bytes as du counts it: the folders' own blocks (12 MB of them
    // in .cache) are in the folder sizes but in no place of the legend.
    const dir = (id: number, name: string, size: number) =>
      ({ id, name, kind: "dir", size, items: 10, modified: 1717000000, has_children: true, denied: false, protected: false });
    const children = [dir(1, "Downloads", 477_400_000), dir(2, ".cache", 400_000_000), dir(3, "Music", 122_595_904)];
    const tile = (c: ReturnType<typeof dir>, x: number, w: number, g: string) =>
      ({ i: c.id, k: "dir", n: c.name, s: c.size, c: c.items, d: 0, p: null, x, y: 0, w, h: 400, g });
    const answers = [
      { id: "disk.usage", method: "summary", value: { state: "done", target: "home", root: "/home/ann", total_size: 1e9, total_items: 30,
        denied_dirs: 0, volume: null, duration_ms: 800, progress: null, error: null, needs_full_disk_access: false } },
      { id: "disk.usage", method: "children", value: children },
      { id: "disk.usage", method: "breadcrumb", value: [{ id: 0, name: "ann" }] },
      { id: "disk.usage", method: "sunburst", value: { id: 0, name: "ann", kind: "dir", size: 1e9,
        children: children.map((c) => ({ id: c.id, name: c.name, kind: c.kind, size: c.size, children: [] })) } },
      { id: "disk.usage", method: "treemap", value: {
        tiles: [tile(children[0], 0, 380, "downloads"), tile(children[1], 380, 320, "caches"), tile(children[2], 700, 100, "media")],
        places: [{ key: "downloads", size: 477_395_904 }, { key: "caches", size: 387_712_000 }, { key: "media", size: 122_591_808 }],
        types: [{ key: "other", size: 987_699_712 }] } },
    ];
    const page = await open(diskConfig({ state: "done" }, { mode: "companion", moduleAnswers: answers }));
    await page.waitForSelector(".disk-headline");
    expect(await page.textContent(".disk-headline")).toBe("\u2068Downloads\u2069 takes the most room: 47.7% of it.");
    // A home scan's root is the home folder, as everywhere else, never its path.
    expect(await page.textContent(".disk-crumbs .crumb.current")).toBe("Home folder");
    await page.click('[data-section="map"]');
    await page.waitForSelector('.legend-key[data-key="downloads"]');
    expect(await page.textContent('.legend-key[data-key="downloads"] .legend-size')).toMatch(/ · 47\.7%$/);
    expect(await page.textContent(".map-crumbs")).toBe("Home folder");
    if (process.env.BRISKLET_SCREENSHOTS) await page.screenshot({ path: `${process.env.BRISKLET_SCREENSHOTS}/headline-legend.png` });

    // In another language both the rings' and the map's crumbs name the home folder in it.
    await page.click("#tab-settings");
    await page.selectOption("#language-select", "ko");
    await page.waitForFunction(() => document.documentElement.lang === "ko");
    await page.click("#tab-disk");
    const korean = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../locales/ko.json"), "utf8")) as Record<string, string>;
    await page.waitForFunction((want) => document.querySelector(".map-crumbs")?.textContent === want, korean["disk.target.home"]);
    await page.click('[data-section="chart"]');
    expect(await page.textContent(".disk-crumbs .crumb.current")).toBe(korean["disk.target.home"]);
  });

  it("keeps a map the user chose when the mode changes, else follows the mode", async () => {
    for (const chose of [true, false]) {
      const page = await open(diskConfig({ state: "done", photos: 40 }, { mode: "pro" }));
      await waitForResults(page);
      expect(await page.getAttribute('[data-section="map"]', "aria-selected")).toBe("true");
      if (chose) {
        await page.click('[data-section="chart"]');
        await page.click('[data-section="map"]');
      }
      await page.click("#tab-settings");
      await page.click('#mode-slot .mode-card[data-mode="companion"]');
      await page.click("#tab-disk");
      await page.waitForFunction(() => document.body.dataset.mode === "companion");
      await page.waitForSelector(".disk-headline");
      expect(await page.getAttribute(`[data-section="${chose ? "map" : "chart"}"]`, "aria-selected")).toBe("true");
    }
  });

  it("returns to the mode's first section when the duplicates toggle goes off", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40 }));
    await waitForResults(page);
    await page.click('[data-section="large"]');
    await page.waitForSelector(".file-list");
    await page.click("#tab-settings");
    await page.click('[data-module="disk.usage"] input[data-toggle=duplicates]');
    await page.click("#tab-disk");
    await page.waitForSelector('[data-section="chart"][aria-selected="true"]');
    expect(await page.$$eval(".disk-tabs [data-section]", (all) => all.map((t) => (t as HTMLElement).dataset.section))).toEqual([
      "chart",
      "map",
    ]);
  });

  it("lists changes with links, muted gone rows and signed sizes", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40 }));
    await waitForResults(page);
    await page.click("details.changes summary");
    const rows = await page.$$eval(".change-row", (all) =>
      all.map((r) => [r.querySelector(".change-path")!.tagName, r.querySelector(".change-path")!.textContent, r.querySelector(".change-size")!.textContent]),
    );
    expect(rows).toContainEqual(["BUTTON", "Users › ann › Videos", "+6.0 GiB"]);
    expect(rows).toContainEqual(["SPAN", "Users › ann › Downloads › old-installers", "\u22123.0 GiB"]);
    expect(await page.getAttribute("span.change-path", "title")).toBe("This folder is no longer there.");
    await page.selectOption("details.changes select", "startup_disk-1714000000");
    await page.waitForFunction(() => document.querySelector(".change-row .change-size")?.textContent === "+18.0 GiB");
    expect(await argsOf(page, "compare")).toEqual([{ snapshot: "startup_disk-1717400000" }, { snapshot: "startup_disk-1714000000" }]);
  });

  it("after a rescan compares at once with the one earlier snapshot, though its answer comes last", async () => {
    const earlier = { id: "startup_disk-1717400000", taken_at: 1717400000, total_size: 1 };
    const page = await open(
      diskConfig({ state: "done", photos: 40, scanMs: null }, { moduleAnswers: [{ id: "disk.usage", method: "snapshots", value: [earlier] }] }),
    );
    await waitForResults(page);
    await page.click("details.changes summary");
    // The module answers the comparison after the chart's calls, as one busy with them does.
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.compare"));
    await page.click(".disk-rescan");
    await page.waitForSelector(".disk-progress");
    await page.evaluate(() => (window as any).__fakeDisk.finish());
    await page.waitForSelector(".ring-chart .ring-seg");
    await page.waitForFunction(() => (window as any).__fake.waiting("module_call:disk.usage.compare").length === 1);
    expect(await page.textContent("details.changes summary")).toBe("Changes since an earlier scan");
    expect(await page.$$eval("details.changes option", (all) => all.map((o) => (o as HTMLOptionElement).value))).toEqual([earlier.id]);
    await page.evaluate((id) => {
      const fake = (window as any).__fake;
      fake.release("module_call:disk.usage.compare", (window as any).__fakeModules["disk.usage"]("compare", { snapshot: id }));
    }, earlier.id);
    await page.waitForFunction(() => /^Since .+: \+9\.0 GiB$/.test(document.querySelector("details.changes summary")?.textContent ?? ""));
    expect(await page.$$eval(".change-row .change-path", (all) => all.map((r) => r.textContent))).toContain("Users › ann › Videos");
    expect(await page.getAttribute("details.changes", "open")).not.toBeNull();
    // Compared once after each load, both times with the newest earlier snapshot.
    expect(await argsOf(page, "compare")).toEqual([{ snapshot: earlier.id }, { snapshot: earlier.id }]);
    if (process.env.BRISKLET_SCREENSHOTS) await page.screenshot({ path: `${process.env.BRISKLET_SCREENSHOTS}/disk-changes-after-rescan.png` });
  });

  it("moves a row to the Trash after confirmation, reloads, and shows errors as toasts", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40 }));
    await waitForResults(page);
    const first = await page.getAttribute(".child-row", "data-node");
    await page.click(".child-row .disk-actions .danger");
    await page.waitForSelector("dialog.confirm");
    expect(await page.textContent("dialog.confirm h2")).toBe("Move \u2068Users\u2069 to the Trash?");
    await page.click("dialog.confirm .secondary");
    expect(await methods(page)).not.toContain("trash");

    const summaries = (await methods(page)).filter((m) => m === "summary").length;
    await page.click(".child-row .disk-actions .danger");
    await page.click("dialog.confirm .primary");
    await page.waitForSelector(".toast");
    expect(await page.textContent(".toast")).toMatch(/^\u2068Users\u2069 is in the Trash: [\d.]+ GiB freed\.$/);
    expect(await argsOf(page, "trash")).toEqual([{ node: Number(first) }]);
    await page.waitForFunction((n) => (window as any).__fake.moduleCalls("disk.usage").filter((c: any) => c.method === "summary").length > n, summaries);
    await page.waitForFunction((id) => !document.querySelector(`.child-row[data-node="${id}"]`), first);

    await page.evaluate(() =>
      (window as any).__fake.answer({ id: "disk.usage", method: "trash", error: { key: "error.disk.trash_failed", params: { path: "C:\\Windows", detail: "in use" } } }),
    );
    // A refusal names the item as the other toasts do, not by its whole path.
    const refused = await page.textContent(".child-row .child-name");
    await page.click(".child-row .disk-actions .danger");
    await page.click("dialog.confirm .primary");
    await page.waitForSelector(".toast.toast-error");
    // Our own sentence, with the catalog's word for the Trash; the system's words are its tip.
    expect(await page.textContent(".toast")).toBe(`Could not move \u2068${refused}\u2069 to the Trash. It is still where it was.`);
    expect(await page.getAttribute(".toast", "title")).toBe("in use");
    expect(await page.$$eval(".toast", (all) => all.length)).toBe(1);
    for (const [key, text] of [
      ["error.disk.protected", `\u2068${refused}\u2069 is a system or essential folder, so Brisklet will not move it.`],
      ["error.disk.in_trash", `\u2068${refused}\u2069 is already in the Trash.`],
    ]) {
      await page.evaluate((key) => (window as any).__fake.answer({ id: "disk.usage", method: "trash", error: { key, params: { path: "C:\\Windows\\System32" } } }), key);
      await page.click(".child-row .disk-actions .danger");
      await page.click("dialog.confirm .primary");
      await page.waitForFunction((t) => document.querySelector(".toast.toast-error")?.textContent === t, text);
    }
    // The kept copy's path comes from outside too: isolated, its direction characters shown.
    await page.evaluate(() =>
      (window as any).__fake.answer({
        id: "disk.usage",
        method: "trash",
        error: { key: "error.disk.trash_kept_in_trash", params: { path: "/home/u/a.bin", kept: "/home/u/\u202Eb.bin" } },
      }),
    );
    await page.click(".child-row .disk-actions .danger");
    await page.click("dialog.confirm .primary");
    await page.waitForFunction(
      (t) => document.querySelector(".toast.toast-error")?.textContent === t,
      `\u2068${refused}\u2069 was not moved: its other copy \u2068/home/u/[U+202E]b.bin\u2069 is in the Trash, so this is the last copy outside it.`,
    );
  });

  it("writes a shown toast again in the language picked after it", async () => {
    // Time stands still: a toast stays as long as the test needs it.
    const page = await open(diskConfig({ state: "done", photos: 40 }), { clock: true });
    await waitForResults(page);
    await pauseClock(page);
    const pick = async (language: string) => {
      await page.click("#tab-settings");
      await page.selectOption("#language-select", language);
      await page.waitForFunction((l) => document.documentElement.lang === l, language);
      await page.click("#tab-disk");
    };
    await page.click(".child-row .disk-actions .danger");
    await page.click("dialog.confirm .primary");
    await page.waitForSelector(".toast");
    expect(await page.textContent(".toast")).toMatch(/^\u2068Users\u2069 is in the Trash: [\d.]+ GiB freed\.$/);
    await pick("ja");
    expect(await page.textContent(".toast")).toMatch(/^\u2068Users\u2069 をゴミ箱に移動しました: [\d.]+ GiB 空きました。$/);

    await page.evaluate(() =>
      (window as any).__fake.answer({ id: "disk.usage", method: "trash", error: { key: "error.disk.trash_failed", params: { path: "C:\\Windows", detail: "in use" } } }),
    );
    const refused = await page.textContent(".child-row .child-name");
    await page.click(".child-row .disk-actions .danger");
    await page.click("dialog.confirm .primary");
    await page.waitForSelector(".toast.toast-error");
    // The system's English text has no place in another language's sentence.
    const failed = (language: string) =>
      catalog(language)["disk.trash_refused"].replace("{name}", `\u2068${refused}\u2069`);
    expect(await page.textContent(".toast")).toBe(failed("ja"));
    await pick("ko");
    expect(await page.textContent(".toast")).toBe(failed("ko"));
    await pick("en");
    expect(await page.textContent(".toast")).toBe(`Could not move \u2068${refused}\u2069 to the Trash. It is still where it was.`);
    expect(await page.$$eval(".toast", (all) => all.length)).toBe(1);
  });

  it("shows each type chip of the largest files whole, apart from the next, in every language", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40 }), { width: 900 });
    await waitForResults(page);
    for (const language of ["en", "ja", "ko", "zh-CN"]) {
      await page.click("#tab-settings");
      await page.selectOption("#language-select", language);
      await page.waitForFunction((l) => document.documentElement.lang === l, language);
      await page.click("#tab-disk");
      await page.click('[data-section="large"]');
      await page.waitForSelector('.type-chip[data-type="installer"]');
      const chips = await page.$$eval(".type-chip", (all) =>
        all.map((chip) => {
          const box = chip.getBoundingClientRect();
          return { text: chip.textContent, cut: chip.scrollWidth > chip.clientWidth + 1, left: box.left, right: box.right, top: box.top, bottom: box.bottom };
        }),
      );
      expect(chips.find((c) => c.text!.startsWith(catalog(language)["map.type.installer"]))).toBeTruthy();
      expect([language, chips.filter((c) => c.cut).map((c) => c.text)]).toEqual([language, []]);
      const overlapping = chips.filter((a, i) =>
        chips.some((b, j) => i !== j && a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1),
      );
      expect([language, overlapping.map((c) => c.text)]).toEqual([language, []]);
      if (process.env.BRISKLET_SCREENSHOTS) await page.screenshot({ path: `${process.env.BRISKLET_SCREENSHOTS}/type-chips-${language}.png` });
    }
  });

  it("shows names from outside as text", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40 }));
    let alerted = false;
    page.once("dialog", (dialog) => {
      alerted = true;
      void dialog.dismiss();
    });
    await waitForResults(page);
    await page.click('[data-section="large"]');
    await page.waitForSelector(".file-list");
    const names = await page.$$eval(".file-name", (all) => all.map((n) => n.textContent));
    expect(names).toContain("<img src=x onerror=alert(1)>.zip");
    expect(await page.$("#disk-view img")).toBeNull();
    expect(alerted).toBe(false);
  });

  it("runs the duplicate search from idle through searching to its groups", async () => {
    // The scripted search tells its progress after 20 ms and ends after `duplicateMs`.
    const duplicateMs = 400;
    const page = await open(diskConfig({ state: "done", photos: 40, duplicateMs }), { clock: true });
    await waitForResults(page);
    await pauseClock(page);
    await page.click('[data-section="duplicates"]');
    await page.click(".dup-start");
    await page.waitForSelector(".dup-searching");
    await page.clock.runFor(duplicateMs / 2);
    await page.waitForFunction(() => document.querySelector(".dup-progress span")?.textContent === "Looking at files… 40 of 80");
    await page.clock.runFor(duplicateMs);
    await page.waitForSelector(".dup-done");
    expect(await page.textContent(".dup-summary")).toBe("1 group of identical files; 2.0 GiB could be freed.");
    expect(await page.$$eval(".dup-group .file-name", (all) => all.map((n) => n.textContent))).toEqual([
      "holiday-footage.mp4",
      "holiday-footage-copy.mp4",
    ]);
  });
});

describe("lists follow what was done", { timeout: 120000 }, () => {
  const texts = (page: Page, selector: string) => page.$$eval(selector, (all) => all.map((n) => n.textContent));
  /** Lets a held call of the disk module go with what the scripted module answers now. */
  const releaseHeld = (page: Page, method: string, args: Record<string, unknown> = {}) =>
    page.evaluate(
      ([m, a]) => {
        const w = window as any;
        w.__fake.unhold(`module_call:disk.usage.${m}`);
        return w.__fake.release(`module_call:disk.usage.${m}`, w.__fakeModules["disk.usage"](m, a));
      },
      [method, args] as const,
    );
  /** The page with its duplicate groups found: three copies of the holiday video. */
  const duplicatesShown = async () => {
    const page = await open(diskConfig({ state: "done", photos: 40, thirdCopy: true, duplicateMs: 50 }));
    await waitForResults(page);
    await page.click('[data-section="duplicates"]');
    await page.click(".dup-start");
    await page.waitForSelector(".dup-done");
    return page;
  };
  const trashRow = async (page: Page, name: string) => {
    const node = await page.evaluate((n) => (window as any).__fakeDisk.find(n), name);
    await page.click(`.dup-group .file-row[data-node="${node}"] .danger`);
    await page.click("dialog.confirm .primary");
    await page.waitForSelector(".toast");
  };

  it("drops a trashed copy from its group at once, with the group's figures, and a group left with one copy", async () => {
    const page = await duplicatesShown();
    expect(await page.textContent(".dup-summary")).toBe("1 group of identical files; 4.0 GiB could be freed.");
    expect(await page.textContent(".dup-group h3")).toBe("3 copies of 2.0 GiB, 4.0 GiB could be freed");

    // The reload after the trash is held: what the list shows then is the page's own doing.
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.summary"));
    await trashRow(page, "holiday (1).mov");
    expect(await page.textContent(".toast")).toMatch(/holiday \(1\)\.mov.* is in the Trash: 2\.0 GiB freed\.$/);
    expect(await texts(page, ".dup-group .file-name")).toEqual(["holiday-footage.mp4", "holiday-footage-copy.mp4"]);
    expect(await page.textContent(".dup-group h3")).toBe("2 copies of 2.0 GiB, 2.0 GiB could be freed");
    expect(await page.textContent(".dup-summary")).toBe("1 group of identical files; 2.0 GiB could be freed.");
    await page.waitForFunction(() => (window as any).__fake.waiting("module_call:disk.usage.summary").length === 1);
    await releaseHeld(page, "summary");
    await page.waitForFunction(() => (window as any).__fake.callsOf("disk.usage.duplicates").length >= 2);

    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.summary"));
    await trashRow(page, "holiday-footage-copy.mp4");
    expect(await page.$(".dup-group")).toBeNull();
    expect(await page.textContent(".dup-summary")).toBe("No duplicates found.");
    await releaseHeld(page, "summary");
    await page.waitForFunction(() => (window as any).__fake.callsOf("disk.usage.duplicates").length >= 3);
    expect(await page.textContent(".dup-summary")).toBe("No duplicates found.");
  });

  it("shows each move under way, waiting its turn or comparing, with a cancel until it renames", async () => {
    const page = await duplicatesShown();
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.trash"));
    const press = async (name: string) => {
      const node = (await page.evaluate((n) => (window as any).__fakeDisk.find(n), name)) as number;
      await page.click(`.dup-group .file-row[data-node="${node}"] .danger`);
      await page.click("dialog.confirm .primary");
      await page.waitForSelector(`.trash-move[data-node="${node}"]`);
      return node;
    };
    const heard = (payload: Record<string, unknown>) =>
      page.evaluate((p) => (window as any).__fake.moduleEvent("disk.usage", "trash_progress", p), payload);
    const first = await press("holiday (1).mov");
    const second = await press("holiday-footage-copy.mp4");
    const gib = 1024 ** 3;
    await heard({ node: first, state: "checking", compared: gib, total: 2 * gib });
    await heard({ node: second, state: "waiting" });
    await heard({ node: 999999, state: "waiting" });  // not pressed here: not shown
    expect(await texts(page, ".trash-move-text")).toEqual([
      "Comparing \u2068holiday (1).mov\u2069 with its other copy before it goes to the Trash: 1.0 GiB of 2.0 GiB",
      "Waiting to move \u2068holiday-footage-copy.mp4\u2069 to the Trash: another move of this scan goes first.",
    ]);
    // Nothing leaves the lists before an answer says it moved.
    expect(await page.$$(".dup-group .file-row")).toHaveLength(3);

    await page.click(`.trash-move[data-node="${second}"] .trash-move-cancel`);
    await page.waitForFunction(() => (window as any).__fake.callsOf("disk.usage.cancel_trash").length === 1);
    expect(await argsOf(page, "cancel_trash")).toEqual([{ node: second }]);
    // Once it renames, a move can no longer be cancelled.
    await heard({ node: first, state: "moving" });
    await page.waitForSelector(`.trash-move[data-node="${first}"][data-state="moving"]`);
    expect(await page.$(`.trash-move[data-node="${first}"] .trash-move-cancel`)).toBeNull();

    await releaseHeld(page, "trash", { node: first });
    await page.waitForFunction((n) => !document.querySelector(`.trash-move[data-node="${n}"]`), first);
    expect(await page.$$(".dup-group .file-row")).toHaveLength(2);
    await page.evaluate(() =>
      (window as any).__fake.release(
        "module_call:disk.usage.trash",
        { key: "error.disk.trash_cancelled", params: { path: "C:\\Users\\me\\holiday-footage-copy.mp4" } },
        true,
      ),
    );
    await page.waitForFunction(() => !document.querySelector(".trash-moves"));
    expect(await page.textContent(".toast")).toBe("\u2068holiday-footage-copy.mp4\u2069 was not moved: the move was cancelled.");
    expect(await page.$$(".dup-group .file-row")).toHaveLength(2);
  });

  it("names each move's folder in a strip in the page's flow that covers no row", async () => {
    const page = await duplicatesShown();
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.trash"));
    for (const name of ["holiday-footage.mp4", "holiday-footage-copy.mp4"]) {
      const node = await page.evaluate((n) => (window as any).__fakeDisk.find(n), name);
      await page.click(`.dup-group .file-row[data-node="${node}"] .danger`);
      await page.click("dialog.confirm .primary");
      await page.waitForSelector(`.trash-move[data-node="${node}"]`);
    }
    const seen = await page.evaluate(() => {
      const strip = document.querySelector(".trash-moves")!.getBoundingClientRect();
      const rows = [...document.querySelectorAll(".file-row")].map((r) => r.getBoundingClientRect());
      const covered = rows.filter((r) => r.bottom > strip.top && r.top < strip.bottom && r.right > strip.left && r.left < strip.right);
      const folderOf = (node: string) => document.querySelector(`.dup-group .file-row[data-node="${node}"] .file-folder`)?.textContent;
      return {
        covered: covered.length,
        folders: [...document.querySelectorAll<HTMLElement>(".trash-move")].map((m) => [
          m.querySelector(".trash-move-folder")?.textContent,
          folderOf(m.dataset.node!),
        ]),
      };
    });
    expect(seen.covered).toBe(0);
    expect(seen.folders).toHaveLength(2);
    for (const [shown, row] of seen.folders) {
      expect(shown).toBeTruthy();
      expect(shown).toBe(row);
    }
    expect(seen.folders[0][0]).not.toBe(seen.folders[1][0]);
  });

  it("gives the focus after a move to the next row, never to another copy's Move to Trash", async () => {
    const page = await duplicatesShown();
    const focused = () =>
      page.evaluate(() => {
        const active = document.activeElement as HTMLElement | null;
        return { node: active?.dataset.node ?? null, row: !!active?.matches(".file-row"), danger: !!active?.matches(".danger") };
      });
    const pressByKeyboard = async (name: string) => {
      const node = await page.evaluate((n) => (window as any).__fakeDisk.find(n), name);
      await page.focus(`.dup-group .file-row[data-node="${node}"] .danger`);
      await page.keyboard.press("Enter");
      await page.click("dialog.confirm .primary");
      await page.waitForFunction((n) => !document.querySelector(`.dup-group .file-row[data-node="${n}"]`), node);
    };
    const copy = String(await page.evaluate(() => (window as any).__fakeDisk.find("holiday-footage-copy.mp4")));
    await pressByKeyboard("holiday-footage.mp4");
    expect(await focused()).toEqual({ node: copy, row: true, danger: false });
    // Still there once the reload has drawn the lists anew.
    await page.waitForFunction(() => (window as any).__fake.callsOf("disk.usage.duplicates").length >= 2);
    await page.waitForFunction((n) => (document.activeElement as HTMLElement | null)?.dataset.node === n, copy);
    expect(await focused()).toEqual({ node: copy, row: true, danger: false });

    // The group goes with its last but one copy: the focus goes to the section's tab, not to a
    // control of another row nor to the place picker.
    await pressByKeyboard("holiday (1).mov");
    await page.waitForFunction(() => (window as any).__fake.callsOf("disk.usage.duplicates").length >= 3);
    await page.waitForFunction(() => document.activeElement?.matches('.disk-tabs [data-section="duplicates"]'));
  });

  it("takes a name's tip away with its row", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40 }));
    await waitForResults(page);
    await page.click('[data-section="large"]');
    await page.waitForSelector(".file-list");
    const node = await page.evaluate(() => (window as any).__fakeDisk.find("holiday-footage-copy.mp4"));
    const row = `.file-list .file-row[data-node="${node}"]`;
    // No tooltip of the system's, which would stay after the row went.
    expect(await page.getAttribute(`${row} .file-name`, "title")).toBeNull();
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.trash"));
    await page.click(`${row} .danger`);
    await page.click("dialog.confirm .primary");
    await page.hover(`${row} .file-name`);
    await page.waitForSelector("#info-bubble:not([hidden])");
    expect(await page.textContent("#info-bubble")).toContain("holiday-footage-copy.mp4");
    await releaseHeld(page, "trash", { node });
    await page.waitForFunction((n) => !document.querySelector(`.file-row[data-node="${n}"]`), node);
    await page.waitForSelector("#info-bubble", { state: "hidden" });
  });

  it("says what a move freed: nothing when another hard link keeps the data", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40, linkedTrash: ["holiday-footage-copy.mp4"] }));
    await waitForResults(page);
    await page.click('[data-section="large"]');
    await page.waitForSelector(".file-list");
    const node = await page.evaluate(() => (window as any).__fakeDisk.find("holiday-footage-copy.mp4"));
    await page.click(`.file-list .file-row[data-node="${node}"] .danger`);
    await page.click("dialog.confirm .primary");
    await page.waitForSelector(".toast");
    expect(await page.textContent(".toast")).toMatch(/holiday-footage-copy\.mp4.* is in the Trash: 0 B freed\. Another hard link still holds its data\.$/);
  });

  it("names the files that could not be read and so were not compared", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40, duplicateMs: 50, notCompared: ["holiday-footage-copy.mp4"] }));
    await waitForResults(page);
    await page.click('[data-section="duplicates"]');
    await page.click(".dup-start");
    await page.waitForSelector(".dup-done");
    expect(await page.textContent(".dup-not-compared h3")).toBe("1 file could not be read and was not compared:");
    expect(await texts(page, ".dup-not-compared .file-name")).toEqual(["holiday-footage-copy.mp4"]);
  });

  it("shows a file whose other copies are all in the Trash as such, offering and counting nothing", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40, duplicateMs: 50, copyInTrash: true }));
    await waitForResults(page);
    await page.click('[data-section="duplicates"]');
    await page.click(".dup-start");
    await page.waitForSelector(".dup-done");
    expect(await page.textContent(".dup-summary")).toBe("1 group of identical files; 2.0 GiB could be freed.");
    expect(await page.textContent(".dup-in-trash h3")).toBe("Other copies of this 3.7 GiB file are in the Trash; nothing here could be freed.");
    expect(await texts(page, ".dup-in-trash .file-name")).toEqual(["debian-12.5.0-amd64-DVD-1.iso", "debian-12.5.0-amd64-DVD-1.iso"]);
    expect(await page.locator(".dup-in-trash .danger").count()).toBe(0);
    expect(await page.locator(".dup-in-trash .file-row").count()).toBe(2);
  });

  it("drops a trashed file from the largest files at once", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40 }));
    await waitForResults(page);
    await page.click('[data-section="large"]');
    await page.waitForSelector(".file-list");
    const node = await page.evaluate(() => (window as any).__fakeDisk.find("holiday-footage-copy.mp4"));
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.summary"));
    await page.click(`.file-list .file-row[data-node="${node}"] .danger`);
    await page.click("dialog.confirm .primary");
    await page.waitForSelector(".toast");
    expect(await page.$(`.file-row[data-node="${node}"]`)).toBeNull();
    await releaseHeld(page, "summary");
  });

  it("shows the list of the place switched to with its rings, never the place's before", async () => {
    const page = await open(diskConfig({ state: "done", photos: 40, scanMs: 50 }));
    await waitForResults(page);
    await page.click('[data-section="large"]');
    await page.waitForSelector(".file-list");
    expect(await texts(page, ".file-list .file-name")).toContain("holiday-footage.mp4");

    // The new place's list answers after its rings.
    await page.evaluate(() => (window as any).__fake.hold("module_call:disk.usage.large_files"));
    await page.selectOption(".disk-target-menu", "home");
    await page.waitForFunction(() => (window as any).__fake.waiting("module_call:disk.usage.large_files").length === 1);
    await page.waitForFunction(() => (window as any).__fake.callsOf("disk.usage.children").length >= 2);
    const other = { id: 3, path: "Data/big.bin", size: 9e9, modified: 1717000000, protected: false, type: "other", system: null };
    await page.evaluate((row) => {
      const w = window as any;
      w.__fake.unhold("module_call:disk.usage.large_files");
      w.__fake.release("module_call:disk.usage.large_files", [row]);
    }, other);
    await page.waitForFunction(() => [...document.querySelectorAll(".file-list .file-name")].map((n) => n.textContent).join() === "big.bin");
  });
});

// The fast-mode chip comes with the fast-mode view; without it the Disk view shows none.
const withFastMode = existsSync(resolve(import.meta.dirname, "../../src/views/fast-mode.ts"));
const catalog = (language: string) =>
  JSON.parse(readFileSync(resolve(import.meta.dirname, `../../locales/${language}.json`), "utf8")) as Record<string, string>;
const english = catalog("en");

describe.skipIf(!withFastMode)("fast-mode offer on the Disk view", { timeout: 120000 }, () => {
  it("offers fast mode only for a target that can use it", async () => {
    const page = await open(diskConfig({ state: "idle" }));
    await page.waitForSelector(".disk-offer .fast-chip");
    expect(await page.textContent(".disk-offer .fast-chip")).toBe(english["fast.scan.chip"]);
    await page.click('.target-chip[data-target="cloud_onedrive"]');
    await page.waitForSelector(".disk-scan");
    expect(await page.$(".disk-offer .fast-chip")).toBeNull();
  });

  it("scans again when the user's click turned fast mode on during a scan", async () => {
    const page = await open(diskConfig({ state: "idle", scanMs: null }));
    await page.click(".disk-scan");
    await page.waitForSelector(".disk-progress");
    await page.waitForSelector(".disk-offer .fast-chip");
    expect(await page.textContent(".disk-offer .fast-note")).toBe(english["fast.scan.offer"]);
    // A remembered fast mode coming back on its own does not restart the scan.
    await diskEvent(page, "fast", { enabled: true, waiting: false });
    await diskEvent(page, "fast", { enabled: false, waiting: false });
    expect(await argsOf(page, "start_scan")).toHaveLength(1);
    await page.click(".disk-offer .fast-chip");
    await page.waitForFunction(() => (window as any).__fake.moduleCalls("disk.usage").some((c: any) => c.method === "enable_fast"));
    await diskEvent(page, "fast", { enabled: true, waiting: false });
    await page.waitForFunction(
      () => (window as any).__fake.moduleCalls("disk.usage").filter((c: any) => c.method === "start_scan").length === 2,
    );
    expect(await argsOf(page, "start_scan")).toEqual([{ target: "startup_disk" }, { target: "startup_disk" }]);
  });
});

// Texts set in a disc: the ring chart's centre (a folder's path, a pointed segment's label) and
// the start screen's ring (a target's label), short and long, in three languages.
describe("texts inside a disc", { timeout: 300000 }, () => {
  const texts: Record<string, string[]> = {
    en: [
      "/home/someone/Dropbox",
      "/home/someone/Quarterly reports and board presentations for the northern region 2019–2024",
      "Backup drive of the whole family (/media/someone/Backup drive 2)",
      "quarterly-reports_and_board_presentations_northern_region_final",
    ],
    ja: [
      "/home/someone/ドキュメント",
      "/home/someone/北部地域の四半期報告書と取締役会のプレゼンテーション資料 2019–2024年",
      "家族全員の写真とビデオのバックアップ用ドライブ (/media/someone/バックアップ)",
      "ホームフォルダーとデスクトップフォルダーのスクリーンショット",
    ],
    ko: [
      "/home/someone/문서",
      "/home/someone/북부 지역 분기별 보고서 및 이사회 발표 자료 2019–2024",
      "가족 전체의 사진과 동영상 백업용 드라이브 (/media/someone/백업 드라이브)",
    ],
  };
  type State = "idle" | "not answering" | "scanning" | "folder" | "pointed";
  const states: State[] = ["idle", "not answering", "scanning", "folder", "pointed"];

  // Each line's box, as the farthest of its corners from the disc's centre over the disc's radius;
  // the lines' texts; the whole text's tooltip.
  interface Shown {
    reach: number[];
    lines: string[];
    tip: string;
  }

  async function shown(page: Page, chart: boolean): Promise<Shown> {
    return page.evaluate((chart) => {
      const holder = document.querySelector(chart ? ".ring-chart" : ".start-ring-box")!;
      const circle = holder.querySelector(chart ? ".ring-centre" : ".start-ring-track")!.getBoundingClientRect();
      // The start ring's hole ends where its 18-unit stroke begins, inside its radius of 86.
      const radius = (circle.width / 2) * (chart ? 1 : 77 / 86);
      const [cx, cy] = [circle.left + circle.width / 2, circle.top + circle.height / 2];
      const spans = [...holder.querySelectorAll(chart ? ".ring-centre-name tspan" : ".start-ring-label tspan")];
      return {
        reach: spans.map((span) => {
          const box = span.getBoundingClientRect();
          const corners = [box.left, box.right].flatMap((x) => [box.top, box.bottom].map((y) => Math.hypot(x - cx, y - cy)));
          return Math.max(...corners) / radius;
        }),
        lines: spans.map((span) => span.textContent ?? ""),
        tip: holder.querySelector(chart ? ".ring-centre-group > title" : ".start-ring-label > title")?.textContent ?? "",
      };
    }, chart);
  }

  // A segment is named by a folder's own name, the path's last part.
  const textOf = (state: State, text: string) => (state === "pointed" ? text.split("/").at(-1)! : text);

  async function show(state: State, language: string, text: string): Promise<Page> {
    const row = { cloud: false, folder: true, granted: true, fast: false, answering: true };
    const volume = { total: 512e9, available: 250e9, available_for_user: 250e9 };
    const target = { ...row, id: "folder_1", label: text, root: "/home/someone/Dropbox", volume };
    const disk =
      state === "folder"
        ? { state: "done" as const, rootName: text }
        : state === "pointed"
          ? { state: "done" as const, topName: text }
          : {
              state: "idle" as const,
              scanMs: null,
              targets: [state === "not answering" ? { ...target, folder: false, volume: null, answering: false } : target],
            };
    const config = diskConfig(disk);
    config.appInfo.language = language;
    const page = await open(config);
    if (state === "folder" || state === "pointed") {
      await waitForResults(page);
      if (state === "pointed") {
        await page.$eval('.ring-seg[data-node="1"]', (seg) => seg.dispatchEvent(new PointerEvent("pointerenter")));
        await page.waitForSelector('.ring-chart[data-centre="1"]');
      }
    } else {
      await page.waitForSelector(".disk-scan");
      if (state === "scanning") {
        await page.click(".disk-scan");
        await page.waitForSelector(".disk-progress");
      }
      if (state === "not answering") await page.waitForSelector(".disk-silent");
    }
    return page;
  }

  it.each(Object.keys(texts))("keeps every line inside the disc and breaks no word, in %s", async (language) => {
    for (const state of states) {
      for (const [index, path] of texts[language].entries()) {
        const text = textOf(state, path);
        const page = await show(state, language, text);
        const chart = state === "folder" || state === "pointed";
        const got = await shown(page, chart);
        const label = `${state} / ${language} / ${text} -> ${JSON.stringify(got.lines)}`;
        expect(got.lines.length, label).toBeGreaterThan(0);
        for (const reach of got.reach) expect(reach, label).toBeLessThan(1);
        expect(got.tip, label).toBe(text);
        // A line never ends inside a Latin, Korean or katakana word that the next line goes on with.
        got.lines.slice(1).forEach((line, at) => {
          for (const word of ["[\\p{Script=Latin}\\p{Script=Hangul}\\d]+", "[\\p{Script=Katakana}\\u30fc]+"]) {
            const end = new RegExp(`${word}$`, "u").exec(got.lines[at])?.[0];
            const start = new RegExp(`^${word}`, "u").exec(line)?.[0];
            if (end && start) expect(text.includes(end + start), label).toBe(false);
          }
        });
        // The whole text, else one shortened with "…"; a short text is always whole.
        const joined = got.lines.join("").replace(/\s/g, "");
        if (index === 0) expect(joined, label).toBe(text.replace(/\s/g, ""));
        else if (joined !== text.replace(/\s/g, "")) expect(joined, label).toContain("…");
        if (process.env.BRISKLET_SCREENSHOTS) {
          const name = `disc-${state.replace(" ", "-")}-${language}-${index}.png`;
          await page.waitForTimeout(700);
          await (await page.$(chart ? ".ring-chart" : ".start-ring-box"))!.screenshot({ path: `${process.env.BRISKLET_SCREENSHOTS}/${name}` });
        }
      }
    }
  });

  it("keeps a pointed segment's long label whole or cut at its end, and the folder's name back after", async () => {
    const page = await open(diskConfig({ state: "done", rootName: "/home/someone/Dropbox" }));
    await waitForResults(page);
    for (const name of ["Users", "ann", "Documents"]) {
      await page.click(`.child-row .child-name.link:text-is("${name}")`);
      await page.waitForFunction((n) => document.querySelector(".disk-crumbs")?.textContent?.endsWith(n), name);
    }
    const long = "Quarterly reports and board presentations for the northern region 2019–2024";
    const node = await page.getAttribute(`.child-row:has(.child-name:text-is("${long}"))`, "data-node");
    await page.$eval(`.ring-seg[data-node="${node}"]`, (seg) => seg.dispatchEvent(new PointerEvent("pointerenter")));
    await page.waitForSelector(`.ring-chart[data-centre="${node}"]`);
    let got = await shown(page, true);
    expect(got.tip).toBe(long);
    const joined = got.lines.join(" ");
    expect(joined === long || (joined.endsWith("…") && long.startsWith(joined.slice(0, -1)))).toBe(true);
    for (const reach of got.reach) expect(reach).toBeLessThan(1);
    await page.$eval(`.ring-seg[data-node="${node}"]`, (seg) => seg.dispatchEvent(new PointerEvent("pointerleave")));
    await page.waitForFunction(() => !document.querySelector(".ring-chart")?.hasAttribute("data-centre"));
    await page.waitForFunction(() => document.querySelector(".ring-centre-name")?.textContent === "Documents");
    got = await shown(page, true);
    expect(got.lines).toEqual(["Documents"]);
  });
});
