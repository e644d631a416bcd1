// The Search view of the main window against the fake shell: newest results only, the scope
// menu, stopping and repeating content reading as the view hides and shows, and the rows.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { INDEX_RECHECK_MS } from "../../src/views/search/results";
import { browserSessions, calls, fakeConfig, waitForStart, type FakeConfig } from "./harness";

const sessions = browserSessions();

const hit = (name: string, extra: Record<string, unknown> = {}) => ({
  path: `/home/me/${name}`,
  name,
  folder: "~",
  is_dir: false,
  size: 1024,
  modified: 1714000000,
  ...extra,
});

const PLACES = {
  disks: [
    { id: "startup_disk", label: null, root: "/" },
    { id: "mnt-data", label: "Data", root: "/mnt/data/" },
  ],
  app_data: true,
  folder: { name: "proj", root: "/home/me/proj" },
};

function config(changes: Partial<FakeConfig> = {}): FakeConfig {
  return fakeConfig({
    results: { "search.files.places": PLACES, "search.files.fast_status": { available: true, enabled: true } },
    answers: { peek_open: null },
    hold: ["module_call:search.files.search"],
    ...changes,
  });
}

async function openSearch(cfg: FakeConfig = config()): Promise<Page> {
  const { page, problems } = await sessions.open(cfg);
  await waitForStart(page);
  await page.click("#tab-search");
  await page.waitForSelector(".search-scope option[value=home]", { state: "attached" });
  expect(problems.errors).toEqual([]);
  return page;
}

const emitModule = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => (window as any).__fake.emit("module-event", { module: "search.files", name: n, payload: p }), [
    name,
    payload,
  ] as const);
const waitingSearches = (page: Page) => page.evaluate(() => (window as any).__fake.waiting("module_call:search.files.search"));
const release = (page: Page, id: number) =>
  page.evaluate((n) => (window as any).__fake.release("module_call:search.files.search", { id: n }), id);
const rowNames = (page: Page) => page.$$eval(".search-row .search-name", (r) => r.map((x) => x.textContent));
const lines = (page: Page) => page.$$eval(".search-line", (r) => r.map((x) => x.textContent));

async function typeQuery(page: Page, text: string): Promise<void> {
  const before = (await waitingSearches(page)).length;
  await page.fill(".search-query", text);
  await page.waitForFunction(
    (n) => (window as any).__fake.waiting("module_call:search.files.search").length > n,
    before,
  );
}

describe("Search view", () => {
  it("uses results that came before their id and drops those of older searches", async () => {
    const page = await openSearch();
    expect(await lines(page)).toEqual(["Type part of a file name to find it in the desktop's file index, or turn on fast mode."]);
    await typeQuery(page, "rep");
    expect((await waitingSearches(page))[0]).toEqual({ id: "search.files", method: "search", args: { query: "rep", contents: false, scope: "all" } });
    expect(await lines(page)).toEqual(["Searching…"]);
    await emitModule(page, "results", { id: 7, hits: [hit("report.txt")], more: false, reading: false });
    expect(await rowNames(page)).toEqual([]);
    await release(page, 7);
    await page.waitForSelector(".search-row");
    expect(await rowNames(page)).toEqual(["report.txt"]);
    expect(await lines(page)).toEqual(["1 result"]);

    await typeQuery(page, "repo");
    await release(page, 8);
    await emitModule(page, "results", { id: 7, hits: [hit("stale.txt")], more: false, reading: false });
    await emitModule(page, "results", { id: 8, hits: [hit("report.txt"), hit("repo", { is_dir: true, size: null })], more: true, reading: false });
    await page.waitForFunction(() => document.querySelectorAll(".search-row").length === 2);
    expect(await rowNames(page)).toEqual(["report.txt", "📁 repo"]);
    expect(await page.$$eval(".search-size", (s) => s.map((x) => x.textContent))).toEqual(["1.0 KiB", ""]);
    expect(await lines(page)).toEqual(["Showing the first 2 results; type more to narrow them"]);
  });

  it("offers fast mode above the results while it is off, and turns it on through the search module", async () => {
    const page = await openSearch(
      config({
        results: {
          "search.files.places": PLACES,
          "search.files.fast_status": { available: true, enabled: false },
          "disk.usage.fast_status": { available: true, enabled: false },
          "search.files.enable_fast": {},
        },
      }),
    );
    const chip = await page.waitForSelector(".search-offer .fast-chip");
    expect(await chip.textContent()).toBe("Find files faster with fast mode");
    await chip.click();
    await expect
      .poll(async () => (await calls(page)).filter((c) => c.command === "module_call").map((c) => (c.args as any).method))
      .toContain("enable_fast");
    const enable = (await calls(page)).find((c) => c.command === "module_call" && (c.args as any).method === "enable_fast");
    expect((enable!.args as any).id).toBe("search.files");
    await page.evaluate(() =>
      (window as any).__fake.emit("module-event", { module: "search.files", name: "fast", payload: { enabled: true } }),
    );
    await page.waitForSelector(".search-offer .fast-chip", { state: "detached" });
  });

  it("asks the search shown again when fast mode goes on or off", async () => {
    const off = { available: true, enabled: false };
    const page = await openSearch(config({ results: { "search.files.places": PLACES, "search.files.fast_status": off, "disk.usage.fast_status": off } }));
    await typeQuery(page, "holiday");
    await release(page, 1);
    await emitModule(page, "results", { id: 1, hits: [hit("holiday.txt")], more: false, reading: false });
    await page.waitForSelector(".search-row");
    for (const [enabled, id] of [[true, 2], [false, 3]] as const) {
      await emitModule(page, "fast", { enabled });
      await page.waitForFunction((n) => (window as any).__fake.waiting("module_call:search.files.search").length === n, 1);
      const asked = (await waitingSearches(page)).at(-1);
      expect(asked.args).toMatchObject({ query: "holiday" });
      // The hits of the search before go at once.
      expect(await rowNames(page)).toEqual([]);
      await release(page, id);
      await emitModule(page, "results", { id, hits: [hit("holiday.txt"), hit("holiday (1).mov")], more: false, reading: false });
      await page.waitForFunction(() => document.querySelectorAll(".search-row").length === 2);
    }
  });

  it("offers no fast mode where no NTFS drive answers", async () => {
    const off = { available: false, enabled: false };
    const page = await openSearch(
      config({ results: { "search.files.places": PLACES, "search.files.fast_status": off, "disk.usage.fast_status": off } }),
    );
    await typeQuery(page, "quokka");
    await release(page, 1);
    await emitModule(page, "results", { id: 1, hits: [], more: false, reading: false });
    await page.waitForFunction(() => document.querySelector(".search-line")?.textContent === "Nothing found.");
    expect(await page.$$(".search-offer .fast-chip")).toHaveLength(0);
    // Nor does the hint mention it, in any language.
    await page.fill(".search-query", "");
    for (const [language, fast] of [["en", "fast mode"], ["ja", "高速モード"], ["ko", "빠른 모드"]]) {
      await page.click("#tab-settings");
      await page.selectOption("#language-select", language);
      await page.waitForFunction((l) => document.documentElement.lang === l, language);
      await page.click("#tab-search");
      const hint = (await lines(page)).join();
      expect(hint).not.toBe("");
      expect(hint).not.toContain(fast);
    }
  });

  it("drops a hit whose preview says its file is gone", async () => {
    const page = await openSearch();
    await typeQuery(page, "plan");
    await release(page, 1);
    await emitModule(page, "results", { id: 1, hits: [hit("plan.pdf"), hit("plan.txt")], more: false, reading: false });
    await page.waitForSelector(".search-row");
    const gone = { key: "error.search.preview_failed", params: { detail: "No such file or directory (os error 2)" } };
    await page.evaluate((error) => (window as any).__fake.fail("peek_open", error, true), gone);
    await page.focus(".search-row >> nth=0");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.querySelectorAll(".search-row").length === 1);
    expect(await rowNames(page)).toEqual(["plan.txt"]);
    expect(await lines(page)).toEqual(["Could not preview this file: The file or folder is not there. (No such file or directory)", "1 result"]);
    // Another failure leaves the hit where it is.
    await page.evaluate(() => (window as any).__fake.fail("peek_open", { key: "error.search.preview_failed", params: { detail: "Input/output error (os error 5)" } }, true));
    await page.focus(".search-row >> nth=0");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.querySelector(".search-error")?.textContent?.includes("Input/output error"));
    expect(await rowNames(page)).toEqual(["plan.txt"]);
  });

  it("shows fast mode's hits with the desktop index's failure beside them", async () => {
    const page = await openSearch();
    await typeQuery(page, "quokka");
    await release(page, 1);
    await emitModule(page, "results", {
      id: 1,
      hits: [hit("quokka.txt", { path: "/home/me/ntfs/quokka.txt", folder: "~/ntfs" })],
      more: false,
      reading: false,
      error: { key: "error.search.index_not_answering" },
    });
    await page.waitForSelector(".search-error");
    expect(await page.textContent(".search-error")).toBe("The desktop index is not answering");
    expect(await rowNames(page)).toEqual(["quokka.txt"]);
  });

  it("shows a search's error, and 'nothing found' with the index note", async () => {
    const page = await openSearch(config({ results: { "search.files.places": PLACES, "search.files.fast_status": { available: true, enabled: false } } }));
    await typeQuery(page, "zzz");
    await release(page, 1);
    await emitModule(page, "results", { id: 1, error: { key: "error.search.failed", params: { detail: "no index" } }, reading: false });
    await page.waitForSelector(".search-error");
    expect(await page.textContent(".search-error")).toBe("Search failed: no index");
    await typeQuery(page, "zzzz");
    await release(page, 2);
    await emitModule(page, "results", { id: 2, hits: [], more: false, reading: false });
    await page.waitForFunction(() => document.querySelector(".search-line")?.textContent === "Nothing found.");
    expect(await lines(page)).toEqual(["Nothing found.", "Only folders that the desktop's file index covers are searched by name."]);
  });

  it("says the desktop index is still being built in place of 'nothing found', and takes its later results", async () => {
    const page = await openSearch(config({ results: { "search.files.places": PLACES, "search.files.fast_status": { available: true, enabled: false } } }));
    const building = "The desktop's file index is still being built: the results fill in as it grows.";
    await typeQuery(page, "report");
    await release(page, 1);
    await emitModule(page, "results", { id: 1, hits: [], more: false, reading: false, indexing: true });
    await page.waitForFunction((t) => document.querySelector(".search-line")?.textContent === t, building);
    expect(await lines(page)).toEqual([building]);
    // The same search, sent again as the index grows, then once it is done.
    await emitModule(page, "results", { id: 1, hits: [hit("report.txt")], more: false, reading: false, indexing: true });
    await page.waitForSelector(".search-row");
    expect(await lines(page)).toEqual(["1 result", building]);
    await emitModule(page, "results", { id: 1, hits: [hit("report.txt"), hit("report-2.txt")], more: false, reading: false });
    await page.waitForFunction(() => document.querySelectorAll(".search-row").length === 2);
    expect(await lines(page)).toEqual(["2 results"]);
    expect((await waitingSearches(page)).length).toBe(0);
  });

  it("drops the hits before at once and asks again while the index does not answer, until it does", async () => {
    // A session of its own, on Playwright's clock, paused: only runFor moves the page's time.
    const session = await sessions.get({ width: 1200, height: 800 });
    await session.page.clock.install();
    const { page } = await session.open(config());
    await waitForStart(page);
    await page.click("#tab-search");
    await page.waitForSelector(".search-scope option[value=home]", { state: "attached" });
    await page.clock.pauseAt(Date.now() + 60_000);
    // Past the typing pause, well short of a recheck.
    const typed = async (text: string) => {
      await page.fill(".search-query", text);
      await page.clock.runFor(INDEX_RECHECK_MS / 5);
    };
    const searchCount = async () =>
      (await calls(page)).filter((c) => c.command === "module_call" && (c.args as any).method === "search").length;
    const notAnswering = { key: "error.search.index_not_answering" };

    await typed("rep");
    await release(page, 1);
    await emitModule(page, "results", { id: 1, hits: [hit("report.txt")], more: false, reading: false });
    await page.waitForSelector(".search-row");

    // The next query: the hits of "rep" go before any answer comes.
    await typed("repo");
    expect(await rowNames(page)).toEqual([]);
    expect(await lines(page)).toEqual(["Searching…"]);
    await release(page, 2);
    await emitModule(page, "results", { id: 2, error: notAnswering, reading: false });
    await page.waitForSelector(".search-error");
    expect(await lines(page)).toEqual(["The desktop index is not answering"]);
    expect(await searchCount()).toBe(2);

    // Asked again once the recheck time has passed, the line staying while it waits.
    await page.clock.runFor(INDEX_RECHECK_MS - 1000);
    expect(await searchCount()).toBe(2);
    await page.clock.runFor(2000);
    expect(await searchCount()).toBe(3);
    expect((await waitingSearches(page))[0].args).toEqual({ query: "repo", contents: false, scope: "all" });
    expect(await lines(page)).toEqual(["The desktop index is not answering"]);
    await release(page, 3);
    await emitModule(page, "results", { id: 3, error: notAnswering, reading: false });
    await page.clock.runFor(INDEX_RECHECK_MS + 1000);
    expect(await searchCount()).toBe(4);

    // The index answers: the line goes and the hits show, without a key pressed.
    await release(page, 4);
    await emitModule(page, "results", { id: 4, hits: [hit("report.txt")], more: false, reading: false });
    await page.waitForSelector(".search-row");
    expect(await lines(page)).toEqual(["1 result"]);
    await page.clock.runFor(INDEX_RECHECK_MS * 3);
    expect(await searchCount()).toBe(4);

    // Away from the page nothing is asked; back on it, the search is asked again at once.
    await typed("repor");
    await release(page, 5);
    await emitModule(page, "results", { id: 5, error: notAnswering, reading: false });
    await page.waitForSelector(".search-error");
    await page.click("#tab-settings");
    await page.clock.runFor(INDEX_RECHECK_MS * 3);
    expect(await searchCount()).toBe(5);
    await page.click("#tab-search");
    await page.waitForFunction(() => (window as any).__fake.waiting("module_call:search.files.search").length === 1);
    expect(await searchCount()).toBe(6);

    // A search inside files is not asked again: that would end its reading and start it over.
    await release(page, 6);
    await page.click(".search-contents input");
    await page.clock.runFor(INDEX_RECHECK_MS / 5);
    expect(await searchCount()).toBe(7);
    expect((await waitingSearches(page))[0].args).toEqual({ query: "repor", contents: true, scope: "all" });
    await release(page, 7);
    await emitModule(page, "results", { id: 7, error: notAnswering, reading: true });
    await page.waitForSelector(".search-error");
    await emitModule(page, "reading", { id: 7, added: [hit("report.txt")], read: 40, more: false, done: false });
    await page.clock.runFor(INDEX_RECHECK_MS * 3);
    expect(await searchCount()).toBe(7);
    await emitModule(page, "reading", { id: 7, added: [], read: 90, more: false, done: true });
    await page.waitForSelector(".search-row");
    await page.clock.runFor(INDEX_RECHECK_MS * 3);
    expect(await searchCount()).toBe(7);
    expect(await rowNames(page)).toEqual(["report.txt"]);
  });

  it("stops reading when hidden and searches again when shown", async () => {
    const page = await openSearch();
    await page.check(".search-contents input");
    await typeQuery(page, "tea");
    await release(page, 3);
    await emitModule(page, "results", { id: 3, hits: [hit("tea.txt")], more: false, reading: true });
    await emitModule(page, "reading", { id: 3, added: [hit("notes.md")], read: 40, more: false, done: false });
    await page.waitForFunction(() => document.querySelectorAll(".search-row").length === 2);
    expect(await lines(page)).toEqual(["2 results · Reading… 40 files"]);
    await page.click("#tab-settings");
    await page.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.args.method === "stop_reading"));
    await page.click("#tab-search");
    await page.waitForFunction(() => (window as any).__fake.waiting("module_call:search.files.search").length === 1);
    expect((await waitingSearches(page))[0].args).toEqual({ query: "tea", contents: true, scope: "all" });
  });

  it("names the roots content reading left out until the next search", async () => {
    const page = await openSearch();
    await page.check(".search-contents input");
    await typeQuery(page, "tea");
    await release(page, 4);
    await emitModule(page, "results", { id: 4, hits: [], more: false, reading: true });
    const leftOut = [{ key: "search.not_answering", params: { path: "~/Dropbox" } }];
    await emitModule(page, "reading", { id: 4, added: [], read: 0, more: false, done: false, left_out: leftOut });
    await page.waitForSelector(".search-left-out");
    expect(await lines(page)).toEqual(["Reading… 0 files", "~/Dropbox was not read: the drive is not answering"]);
    await emitModule(page, "reading", { id: 4, added: [], read: 7, more: false, done: true, left_out: leftOut });
    await page.waitForFunction(() => document.querySelector(".search-line")?.textContent === "Read 7 files, no match.");
    expect(await lines(page)).toEqual([
      "Read 7 files, no match.",
      "Reading covers text, code, Office and PDF files.",
      "~/Dropbox was not read: the drive is not answering",
    ]);

    await typeQuery(page, "teas");
    await release(page, 5);
    await emitModule(page, "results", { id: 5, hits: [hit("teas.txt")], more: false, reading: false });
    await page.waitForFunction(() => document.querySelector(".search-left-out") === null);
  });

  it("shows hits of a drive that did not answer marked, without size or date, and names the drive", async () => {
    const page = await openSearch();
    await typeQuery(page, "quokka");
    await release(page, 6);
    const notes = [{ key: "search.drive_not_answering", params: { drive: "~/DriveB" } }];
    const stopped = hit("quokka-b.txt", { size: null, modified: null, not_answering: true });
    await emitModule(page, "results", { id: 6, hits: [hit("quokka.txt"), stopped], more: false, reading: false, notes });
    await page.waitForSelector(".search-not-answering");
    const cells = await page.$$eval(".search-row", (rows) =>
      rows.map((r) => [r.classList.contains("search-not-answering"), r.querySelector(".search-size")?.textContent,
        r.querySelector(".search-date")?.textContent]));
    expect(cells[1]).toEqual([true, "not answering", ""]);
    expect(cells[0][0]).toBe(false);
    expect(cells[0][1]).not.toBe("not answering");
    expect(await lines(page)).toEqual([
      "2 results",
      "~/DriveB is not answering: its results are shown last, without size or date",
    ]);
  });

  it("offers the places in order, picks a folder and searches inside it", async () => {
    const page = await openSearch();
    const options = await page.$$eval(".search-scope option", (o) =>
      o.map((x) => [(x as HTMLOptionElement).value, x.textContent, (x as HTMLOptionElement).title]),
    );
    expect(options).toEqual([
      ["all", "Everywhere", ""],
      ["startup_disk", "System disk (/)", ""],
      ["mnt-data", "Data", ""],
      ["home", "Home folder", ""],
      ["app_data", "App data", ""],
      ["folder", "proj", "/home/me/proj"],
      ["choose", "Choose a folder…", ""],
    ]);
    await page.selectOption(".search-scope", "choose");
    expect(await page.inputValue(".search-scope")).toBe("all");
    expect((await calls(page)).some((c) => c.args.method === "choose_folder")).toBe(true);

    await page.fill(".search-query", "plan");
    await emitModule(page, "folder_chosen", { folder: { name: "work", root: "/srv/work" } });
    await page.waitForFunction(() => (window as any).__fake.waiting("module_call:search.files.search").some((a: any) => a.args.scope === "folder"));
    expect(await page.inputValue(".search-scope")).toBe("folder");
    expect(await page.$eval(".search-scope option[value=folder]", (o) => [o.textContent, (o as HTMLOptionElement).title])).toEqual([
      "work",
      "/srv/work",
    ]);
  });

  it("asks a preview opened by a key or the mouse to take the focus, and gives the focus back to its row when it closes", async () => {
    const page = await openSearch();
    await typeQuery(page, "plan");
    await release(page, 1);
    await emitModule(page, "results", { id: 1, hits: [hit("plan.pdf"), hit("plan.txt")], more: false, reading: false });
    await page.waitForSelector(".search-row");
    const previews = async () => (await calls(page)).filter((c) => c.command === "peek_open").map((c) => c.args);
    const focusedRow = () => page.evaluate(() => [...document.querySelectorAll(".search-row")].indexOf(document.activeElement as Element));
    // Space on a row, then the context-menu key and the menu's Preview taken with Enter.
    await page.focus(".search-row >> nth=1");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.command === "peek_open").length === 1);
    await page.focus(".search-query");
    await page.evaluate(() => (window as any).__fake.emit("peek-closed", null));
    await page.waitForFunction(() => document.activeElement?.classList.contains("search-row"));
    expect(await focusedRow()).toBe(1);
    await page.focus(".search-row >> nth=0");
    await page.keyboard.press("Shift+F10");
    await page.waitForSelector(".ctx-menu");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.command === "peek_open").length === 2);
    await page.evaluate(() => (window as any).__fake.emit("peek-closed", null));
    await page.waitForFunction(() => document.activeElement?.classList.contains("search-row"));
    expect(await focusedRow()).toBe(0);
    // Arrows move between the rows; a row is one Tab stop.
    await page.keyboard.press("ArrowDown");
    expect(await focusedRow()).toBe(1);
    await page.keyboard.press("ArrowDown");
    expect(await focusedRow()).toBe(1);
    await page.keyboard.press("ArrowUp");
    expect(await focusedRow()).toBe(0);
    await page.keyboard.press("Tab");
    expect(await focusedRow()).toBe(1);
    // The menu key opens the focused row's menu; Escape gives the focus back to the row.
    await page.keyboard.press("ContextMenu");
    await page.waitForSelector(".ctx-menu");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector(".ctx-menu"));
    expect(await focusedRow()).toBe(1);
    // Clicked in a menu the mouse opened, the preview takes the focus as well, and gives it back.
    await page.click(".search-row >> nth=1", { button: "right" });
    await page.click(".ctx-menu [role=menuitem] >> nth=2");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.command === "peek_open").length === 3);
    expect(await previews()).toEqual([
      { path: "/home/me/plan.txt", caller: "main", keyboard: true },
      { path: "/home/me/plan.pdf", caller: "main", keyboard: true },
      { path: "/home/me/plan.txt", caller: "main", keyboard: true },
    ]);
    await page.focus(".search-query");
    await page.evaluate(() => (window as any).__fake.emit("peek-closed", null));
    await page.waitForFunction(() => document.activeElement?.classList.contains("search-row"));
    expect(await focusedRow()).toBe(1);
  });

  it("opens, reveals, previews and copies from the rows", async () => {
    const page = await openSearch();
    await typeQuery(page, "plan");
    await release(page, 1);
    await emitModule(page, "results", { id: 1, hits: [hit("plan.pdf"), hit("plan.txt")], more: false, reading: false });
    await page.waitForSelector(".search-row");
    await page.press(".search-query", "Enter");
    // On the name itself: the double-click opens the hit and selects none of its text.
    await page.dblclick(".search-row >> nth=1 >> .search-name");
    expect(await page.evaluate(() => String(window.getSelection()))).toBe("");
    await page.focus(".search-row >> nth=0");
    await page.keyboard.press("Space");
    await page.click(".search-row >> nth=1 >> .search-reveal");
    await page.click(".search-row >> nth=0", { button: "right" });
    expect(await page.$$eval(".ctx-menu [role=menuitem]", (i) => i.map((x) => x.textContent))).toEqual([
      "Open",
      "Show in file manager",
      "Preview",
      "Copy path",
    ]);
    await page.click(".ctx-menu [role=menuitem] >> nth=3");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.command === "peek_open").length === 1);
    const acts = (await calls(page))
      .filter((c) => c.command === "peek_open" || ["open", "reveal"].includes(c.args.method as string))
      .map((c) => (c.command === "peek_open" ? ["peek", c.args.path, c.args.caller] : [c.args.method, (c.args.args as any).path]));
    expect(acts).toEqual([
      ["reveal", "/home/me/plan.pdf"],
      ["open", "/home/me/plan.txt"],
      ["peek", "/home/me/plan.pdf", "main"],
      ["reveal", "/home/me/plan.txt"],
    ]);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("/home/me/plan.pdf");
  });
});
