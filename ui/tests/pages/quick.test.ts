// The quick panel's page against the fake shell: searching without a scope, the keys, the rows,
// the preview toggle and the panel's height.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browserSessions, calls, fakeConfig, type FakeConfig } from "./harness";

const sessions = browserSessions();

const hit = (name: string, folder = "~/Documents", extra: Record<string, unknown> = {}) => ({
  path: `/home/me/Documents/${name}`,
  name,
  folder,
  is_dir: false,
  size: 2048,
  modified: 1714000000,
  ...extra,
});

function config(changes: Partial<FakeConfig> = {}): FakeConfig {
  return fakeConfig({
    results: { "search.files.search": { id: 1 }, "search.files.fast_status": { available: true, enabled: false } },
    answers: { quick_focus: null, quick_hide: null, quick_hold: null, quick_resize: null, peek_open: null, peek_close: null },
    ...changes,
  });
}

async function open(cfg: FakeConfig = config(), options: { colorScheme?: "light" | "dark" } = {}): Promise<Page> {
  const { page, problems } = await sessions.open(cfg, options, "/quick.html");
  await page.waitForFunction(() => (window as any).__fake.commands().includes("quick_focus"));
  expect(problems.errors).toEqual([]);
  return page;
}

const emitModule = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => (window as any).__fake.emit("module-event", { module: "search.files", name: n, payload: p }), [
    name,
    payload,
  ] as const);

const emit = (page: Page, event: string, payload: unknown = null) =>
  page.evaluate(([e, p]) => (window as any).__fake.emit(e, p), [event, payload] as const);

async function searchFor(page: Page, text: string, hits: unknown[], payload: Record<string, unknown> = {}) {
  const before = (await calls(page)).filter((c) => c.args.method === "search").length;
  await page.fill(".quick-query", text);
  await page.waitForFunction(
    (n) => (window as any).__fake.calls.filter((c: any) => c.args.method === "search").length > n,
    before,
  );
  await emitModule(page, "results", { id: 1, hits, more: false, reading: false, ...payload });
}

const searches = async (page: Page) =>
  (await calls(page)).filter((c) => c.command === "module_call" && c.args.method === "search").map((c) => c.args.args);
const selected = (page: Page) => page.$eval(".quick-row.selected .quick-name", (r) => r.textContent);
const named = async (page: Page, command: string) => (await calls(page)).filter((c) => c.command === command);

describe("quick panel page", () => {
  it("starts with the stored mode, the fast offer and the focus call, and never sends a scope", async () => {
    const page = await open();
    const first = (await calls(page)).map((c) => (c.command === "module_call" ? `${c.args.method}` : c.command));
    expect(first.indexOf("fast_status")).toBeLessThan(first.indexOf("quick_focus"));
    expect(await page.isVisible(".quick-fast")).toBe(true);
    await searchFor(page, "  report ", [hit("report.docx")]);
    expect(await searches(page)).toEqual([{ query: "report", contents: false }]);
  });

  it("offers no fast mode where no NTFS drive answers, also after fast mode goes off", async () => {
    const off = { available: false, enabled: false };
    const page = await open(config({ results: { "search.files.search": { id: 1 }, "search.files.fast_status": off } }));
    await searchFor(page, "report", [hit("report.docx")]);
    expect(await page.isVisible(".quick-fast")).toBe(false);
    await emitModule(page, "fast", { enabled: false });
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.args?.method === "search").length > 1);
    expect(await page.isVisible(".quick-fast")).toBe(false);
  });

  it("hides errors of a search, showing an empty list", async () => {
    const page = await open();
    await searchFor(page, "x", [], { error: { key: "error.search.failed", params: { detail: "index gone" } } });
    await page.waitForSelector(".quick-none");
    expect(await page.textContent(".quick-panel")).not.toContain("index gone");
    expect(await page.textContent(".quick-none")).toBe("Nothing named “x”");
    expect(await page.textContent(".quick-try")).toContain("Search inside files for “x”");
  });

  it("says so when the desktop index does not answer, and forgets it with the next results", async () => {
    const page = await open();
    await searchFor(page, "x", [], { error: { key: "error.search.index_not_answering" } });
    await page.waitForSelector(".quick-failure");
    expect(await page.textContent(".quick-failure")).toBe("The desktop index is not answering");
    expect(await page.$(".quick-none")).toBeNull();
    await searchFor(page, "xy", []);
    await page.waitForSelector(".quick-none");
    expect(await page.$(".quick-failure")).toBeNull();
  });

  it("says the desktop index is still being built in place of 'nothing named', and takes its later results", async () => {
    const page = await open();
    const building = "The desktop's file index is still being built: the results fill in as it grows.";
    await searchFor(page, "report", [], { indexing: true });
    await page.waitForSelector(".quick-indexing");
    expect(await page.textContent(".quick-indexing")).toBe(building);
    expect(await page.$(".quick-none")).toBeNull();
    await emitModule(page, "results", { id: 1, hits: [hit("report.docx")], more: false, reading: false, indexing: true });
    await page.waitForSelector(".quick-row");
    expect(await page.textContent(".quick-indexing")).toBe(building);
    await emitModule(page, "results", { id: 1, hits: [hit("report.docx")], more: false, reading: false });
    await page.waitForFunction(() => !document.querySelector(".quick-indexing"));
    expect(await page.$$eval(".quick-row .quick-name", (r) => r.map((x) => x.textContent))).toEqual(["report.docx"]);
  });

  it("drops the hits before at once, and asks again on showing after the index did not answer", async () => {
    const page = await open();
    const rows = () => page.$$eval(".quick-row .quick-name", (r) => r.map((x) => x.textContent));
    const notAnswering = { key: "error.search.index_not_answering" };

    await searchFor(page, "rep", [hit("report.txt")]);
    await page.waitForSelector(".quick-row");
    await page.fill(".quick-query", "repo");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.args.method === "search").length === 2);
    expect(await rows()).toEqual([]);
    await emitModule(page, "results", { id: 1, hits: [], error: notAnswering, more: false, reading: false });
    await page.waitForSelector(".quick-failure");

    // Hidden and shown again: the same search is asked once more, the line staying until it answers.
    await emit(page, "quick-hide");
    await emit(page, "quick-show");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.args.method === "search").length === 3);
    expect((await searches(page))[2]).toEqual({ query: "repo", contents: false });
    expect(await page.textContent(".quick-failure")).toBe("The desktop index is not answering");
    await emitModule(page, "results", { id: 1, hits: [hit("report.txt")], more: false, reading: false });
    await page.waitForSelector(".quick-failure", { state: "detached" });
    expect(await rows()).toEqual(["report.txt"]);
  });

  it("moves the selection cyclically and previews, opens and reveals from the keys", async () => {
    const page = await open();
    await searchFor(page, "re", [hit("a-re.txt"), hit("b-re.txt"), hit("c-re.txt")]);
    await page.waitForSelector(".quick-row");
    expect(await selected(page)).toBe("a-re.txt");
    await page.keyboard.press("ArrowUp");
    expect(await selected(page)).toBe("c-re.txt");
    await page.keyboard.press("ArrowDown");
    expect(await selected(page)).toBe("a-re.txt");

    await page.keyboard.press("Space");
    expect(await page.inputValue(".quick-query")).toBe("re");
    expect((await named(page, "peek_open")).map((c) => c.args)).toEqual([{ path: "/home/me/Documents/a-re.txt", caller: "quick" }]);
    // With the preview open, the next selection is previewed too.
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => (window as any).__fake.commands().filter((c: string) => c === "peek_open").length === 2);
    expect((await named(page, "peek_open"))[1].args.path).toBe("/home/me/Documents/b-re.txt");
    await page.keyboard.press("Control+y");
    expect(await named(page, "peek_close")).toHaveLength(1);
    // Escape closes an open preview first, then clears the field, then hides the panel.
    await page.keyboard.press("Space");
    await page.waitForFunction(() => (window as any).__fake.commands().filter((c: string) => c === "peek_open").length === 3);
    await page.keyboard.press("Escape");
    expect(await named(page, "peek_close")).toHaveLength(2);
    expect(await page.inputValue(".quick-query")).toBe("re");

    // The menu keys open the selected row's own menu at that row; Escape gives the focus back.
    expect(await selected(page)).toBe("b-re.txt");
    for (const key of ["Shift+F10", "ContextMenu"]) {
      await page.keyboard.press(key);
      await page.waitForSelector(".ctx-menu");
      const [menuTop, rowTop, rowBottom] = await page.evaluate(() => {
        const row = document.querySelector(".quick-row.selected")!.getBoundingClientRect();
        return [document.querySelector(".ctx-menu")!.getBoundingClientRect().top, row.top, row.bottom];
      });
      expect(menuTop, key).toBeGreaterThanOrEqual(rowTop);
      expect(menuTop, key).toBeLessThanOrEqual(rowBottom);
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.querySelector(".ctx-menu"));
      expect(await page.evaluate(() => document.activeElement?.className), key).toBe("quick-query");
    }

    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => (window as any).__fake.commands().filter((c: string) => c === "quick_hide").length === 2);
    const acts = (await calls(page)).filter((c) => ["open", "reveal"].includes(c.args.method as string));
    expect(acts.map((c) => [c.args.method, (c.args.args as any).path])).toEqual([
      ["open", "/home/me/Documents/b-re.txt"],
      ["reveal", "/home/me/Documents/b-re.txt"],
    ]);

    await page.keyboard.press("Escape");
    expect(await page.inputValue(".quick-query")).toBe("");
    await page.keyboard.press("Escape");
    expect(await named(page, "quick_hide")).toHaveLength(3);
  });

  it("keeps Ctrl+Y pressed while the words are searched anew for the first row of the answer", async () => {
    const page = await open();
    const searched = (n: number) =>
      page.waitForFunction((k) => (window as any).__fake.calls.filter((c: any) => c.args.method === "search").length === k, n);
    const opened = async () => (await named(page, "peek_open")).map((c) => c.args.path);
    await searchFor(page, "min", [hit("old.txt")]);
    await page.waitForSelector(".quick-row");

    // Typed and pressed before the pause that starts the search: the search starts at once, and
    // neither the rows of the word before nor an empty list takes the key.
    await page.fill(".quick-query", "minutes");
    await page.keyboard.press("Control+y");
    await searched(2);
    expect((await searches(page))[1]).toEqual({ query: "minutes", contents: false });
    expect(await opened()).toEqual([]);
    await emitModule(page, "results", { id: 1, hits: [hit("zebra minutes.docx"), hit("minutes.pdf")], more: false, reading: false });
    await page.waitForFunction(() => (window as any).__fake.commands().includes("peek_open"));
    expect(await opened()).toEqual(["/home/me/Documents/zebra minutes.docx"]);
    await page.keyboard.press("Control+y");
    expect(await named(page, "peek_close")).toHaveLength(1);

    // Pressed twice while a search runs, the preview is not asked for; an answer still being
    // indexed without rows keeps a key pressed once waiting.
    await page.fill(".quick-query", "minute");
    await searched(3);
    await page.keyboard.press("Control+y");
    await page.keyboard.press("Control+y");
    await emitModule(page, "results", { id: 1, hits: [hit("minutes.pdf")], more: false, reading: false });
    await page.waitForSelector(".quick-row");
    await page.fill(".quick-query", "minu");
    await searched(4);
    await page.keyboard.press("Control+y");
    await emitModule(page, "results", { id: 1, hits: [], more: false, reading: false, indexing: true });
    await page.waitForSelector(".quick-indexing");
    await emitModule(page, "results", { id: 1, hits: [hit("minutes.txt")], more: false, reading: false });
    await page.waitForFunction(() => (window as any).__fake.commands().filter((c: string) => c === "peek_open").length === 2);
    expect(await opened()).toEqual(["/home/me/Documents/zebra minutes.docx", "/home/me/Documents/minutes.txt"]);
  });

  it("switches to contents with Tab, remembers it and searches again", async () => {
    const page = await open();
    await searchFor(page, "budget", [hit("budget.xlsx")]);
    await page.keyboard.press("Tab");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.args.method === "search").length === 2);
    expect((await searches(page))[1]).toEqual({ query: "budget", contents: true });
    expect(await page.evaluate(() => localStorage.getItem("brisklet.quick.contents"))).toBe("1");
    expect(await page.isVisible(".quick-fast")).toBe(false);
    expect(await page.textContent(".quick-mode")).toBe("Contents");
  });

  it("shows the match in bold from text, and long folders shortened", async () => {
    const page = await open();
    const folder = "/" + "abcdefghij".repeat(6) + "klmnopqrs";
    expect(folder.length).toBe(70);
    await searchFor(page, "REP", [hit("<b>my report</b>.txt", folder)]);
    await page.waitForSelector(".quick-row");
    expect(await page.$eval(".quick-name", (n) => n.innerHTML)).toBe("&lt;b&gt;my <b>rep</b>ort&lt;/b&gt;.txt");
    const shown = await page.textContent(".quick-folder");
    expect(shown).toBe(folder.slice(0, 26) + "…" + folder.slice(70 - 37));
    expect(await page.getAttribute(".quick-folder", "title")).toBe(folder);
    expect(await page.getAttribute(".quick-icon", "data-icon")).toBe("doc");
    expect(await page.textContent(".quick-footer")).toBe("1 result");
  });

  it("asks for its height as the list changes, and 560 for the menu", async () => {
    const page = await open();
    const heights = async () => (await named(page, "quick_resize")).map((c) => c.args.height as number);
    await page.waitForFunction(() => (window as any).__fake.commands().includes("quick_resize"));
    const empty = (await heights()).at(-1)!;
    await searchFor(page, "a", [hit("a1.txt"), hit("a2.txt")]);
    await page.waitForFunction((h) => (window as any).__fake.calls.filter((c: any) => c.command === "quick_resize").at(-1).args.height > h, empty);
    const grown = (await heights()).at(-1)!;
    expect(Number.isInteger(grown)).toBe(true);
    await page.click(".quick-row >> nth=1", { button: "right" });
    await page.waitForSelector(".ctx-menu");
    expect((await heights()).at(-1)).toBe(560);
    expect(await page.$$eval(".ctx-menu [role=menuitem]", (items) => items.map((i) => i.textContent))).toEqual([
      "Open",
      "Show in file manager",
      "PreviewSpace",
      "Copy path",
    ]);
    await page.keyboard.press("Escape");
    await page.waitForFunction((h) => (window as any).__fake.calls.filter((c: any) => c.command === "quick_resize").at(-1).args.height === h, grown);
  });

  it("names the roots content reading left out, with or without hits", async () => {
    const page = await open();
    await searchFor(page, "tea", [], { reading: true });
    const leftOut = [{ key: "search.not_answering", params: { path: "~/Dropbox" } }];
    const notes = () => page.$$eval(".quick-left-out", (n) => n.map((x) => x.textContent));
    await emitModule(page, "reading", { id: 1, added: [], read: 3, more: false, done: false, left_out: leftOut });
    await page.waitForSelector(".quick-left-out");
    expect(await notes()).toEqual(["~/Dropbox was not read: the drive is not answering"]);
    const done = { id: 1, added: [hit("tea.txt")], read: 9, more: false, done: true, left_out: leftOut };
    await emitModule(page, "reading", done);
    await page.waitForSelector(".quick-row");
    expect(await notes()).toEqual(["~/Dropbox was not read: the drive is not answering"]);
    expect(await page.isVisible(".quick-left-out")).toBe(true);
  });

  it("stops reading when hidden and searches again when shown", async () => {
    const page = await open();
    await searchFor(page, "tea", [], { reading: true });
    await emit(page, "quick-hide");
    await page.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.args.method === "stop_reading"));
    await emit(page, "quick-show");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.args.method === "search").length === 2);
    // The fast event releases the hold and searches again.
    await emitModule(page, "fast", { enabled: true });
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.args.method === "search").length === 3);
    expect((await named(page, "quick_hold")).map((c) => c.args)).toEqual([{ on: false }]);
    expect(await page.isVisible(".quick-fast")).toBe(false);
  });
});
