// The update pill and the release-notes dialog, against the fake shell.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { NOTE_LINE_CHARACTERS, NOTES_LINES } from "../../src/views/update";
import { appInfo, browserSessions, calls, fakeConfig, waitForStart, type FakeConfig } from "./harness";

const sessions = browserSessions();

const NOTES_EN = "Faster scans\n\nA new ling\n   \nFix one\nFix two\nFix three\nFix four\nFix five";
const release = (version = "0.4.0", notes: Record<string, string> = { de: "Schneller\nEins", en: NOTES_EN }) => ({
  version,
  url: `https://brisklet.app/download/${version}`,
  notes,
});

function withRelease(latest: unknown, changes: Partial<FakeConfig> = {}): FakeConfig {
  return fakeConfig({ results: { "app.update.status": { version: "0.3.0", channel: "official", latest } }, ...changes });
}

async function start(config: FakeConfig): Promise<Page> {
  const { page, problems } = await sessions.open(config);
  await waitForStart(page);
  expect(problems.errors).toEqual([]);
  return page;
}

const emit = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => (window as any).__fake.emit("module-event", { module: "app.update", name: n, payload: p }), [
    name,
    payload,
  ] as const);

async function dialogs(page: Page): Promise<number> {
  return page.locator("dialog.update-dialog").count();
}

/** Opens the folded changes, which are drawn only then. */
async function unfold(page: Page): Promise<void> {
  await page.$eval("dialog.update-dialog .update-more", (d) => ((d as HTMLDetailsElement).open = true));
  await page.waitForSelector("dialog.update-dialog .update-more ul");
}

async function dialogText(page: Page) {
  return page.$eval("dialog.update-dialog", (d) => ({
    classes: d.className,
    open: (d as HTMLDialogElement).open,
    heading: d.querySelector("h2")?.textContent,
    summary: d.querySelector(".update-summary")?.textContent ?? null,
    lists: [...d.querySelectorAll("ul.update-changes")].map((ul) => [...ul.querySelectorAll("li")].map((li) => li.textContent)),
    more: d.querySelector(".update-more > summary")?.textContent ?? null,
    focused: document.activeElement?.textContent,
  }));
}

describe("update notice", () => {
  it("announces the held release at start with the notes in the best language", async () => {
    const page = await start(withRelease(release(), { appInfo: appInfo({ language: "zh-CN" }) }));
    expect(await page.locator("dialog.update-dialog .update-more ul").count()).toBe(0);
    await unfold(page);
    expect(await page.textContent("#update-pill")).toBe("新版本：0.4.0");
    expect(await page.isVisible("#update-pill")).toBe(true);
    expect(await page.getAttribute("#update-pill", "class")).toContain("update-pill");
    expect(await dialogText(page)).toEqual({
      classes: "confirm update-dialog",
      open: true,
      heading: "Brisklet 0.4.0 已发布",
      summary: "Faster scans",
      lists: [["A new ling", "Fix one", "Fix two", "Fix three", "Fix four"], ["Fix five"]],
      more: "另外 1 项",
      focused: "前往网站获取",
    });
    expect(await page.evaluate(() => localStorage.getItem("brisklet.update.seen"))).toBe("0.4.0");
  });

  it.each<{ name: string; notes: Record<string, string>; summary: string | null; lists: string[][]; more: null }>([
    { name: "one line: summary only", notes: { en: "Just this" }, summary: "Just this", lists: [], more: null },
    { name: "five changes: no fold", notes: { fr: "R\n1\n2\n3\n4\n5" }, summary: "R", lists: [["1", "2", "3", "4", "5"]], more: null },
    { name: "no notes at all", notes: {}, summary: null, lists: [], more: null },
    { name: "base language", notes: { zh: "中文\n一", en: "English" }, summary: "中文", lists: [["一"]], more: null },
  ])("lays out the notes: $name", async ({ notes, summary, lists, more }) => {
    const page = await start(withRelease(release("0.4.0", notes), { appInfo: appInfo({ language: "zh-CN" }) }));
    const shown = await dialogText(page);
    expect([shown.summary, shown.lists, shown.more]).toEqual([summary, lists, more]);
  });

  // The notes come from a server: whatever they hold, the notice draws a fixed number of lines of
  // a fixed length, and counts the rest.
  it("draws notes of any size within its budget", async () => {
    const lines = 28_000;
    const many = ["Summary", ...Array.from({ length: lines - 1 }, (_, i) => `Fix ${i + 1}`)].join("\n");
    const page = await start(withRelease(release("0.4.0", { en: many })));
    expect(await page.locator("dialog.update-dialog li").count()).toBe(5);
    await unfold(page);
    const shown = await page.$eval("dialog.update-dialog", (d) => ({
      items: d.querySelectorAll("li").length,
      last: d.querySelector(".update-more li:last-child")?.textContent,
      more: d.querySelector(".update-more > summary")?.textContent,
      left: d.querySelector(".update-left")?.textContent,
    }));
    expect(shown).toEqual({
      items: NOTES_LINES - 1,
      last: `Fix ${NOTES_LINES - 1}`,
      more: `${NOTES_LINES - 1 - 5} more`,
      left: `${(lines - NOTES_LINES).toLocaleString("en")} more lines are on the website.`,
    });
    expect(await page.isVisible("dialog.update-dialog button.primary")).toBe(true);

    // One word of 200,000 characters, and one of astral characters: each cut, never half a pair.
    const word = "w".repeat(200_000);
    const astral = `a${"😀".repeat(NOTE_LINE_CHARACTERS)}`;
    await page.click("dialog.update-dialog button.secondary");
    await emit(page, "available", release("0.5.0", { en: `${word}\n${astral}` }));
    const cut = await page.$eval("dialog.update-dialog", (d) => ({
      summary: d.querySelector(".update-summary")!.textContent!,
      change: d.querySelector("li")!.textContent!,
    }));
    expect(cut.summary).toBe(`${"w".repeat(NOTE_LINE_CHARACTERS)}…`);
    expect(cut.change).toBe(`a${"😀".repeat(NOTE_LINE_CHARACTERS / 2 - 1)}…`);
  });

  it("opens by itself once per version, also across a reload, and again for a new one", async () => {
    const page = await start(withRelease(release()));
    expect(await dialogs(page)).toBe(1);
    await page.click("dialog.update-dialog button.secondary");
    expect(await dialogs(page)).toBe(0);
    await emit(page, "available", release());
    expect(await dialogs(page)).toBe(0);
    await page.reload();
    await waitForStart(page);
    expect(await page.isVisible("#update-pill")).toBe(true);
    expect(await dialogs(page)).toBe(0);
    await emit(page, "available", release("0.5.0"));
    expect(await dialogs(page)).toBe(1);
    expect(await page.textContent("#update-pill")).toBe("New: 0.5.0");
  });

  it("never stacks a second dialog and closes on Escape", async () => {
    const page = await start(withRelease(release()));
    await page.evaluate(() => document.getElementById("update-pill")!.click());
    expect(await dialogs(page)).toBe(1);
    await page.keyboard.press("Escape");
    expect(await dialogs(page)).toBe(0);
    await page.click("#update-pill");
    expect(await dialogs(page)).toBe(1);
  });

  it("opens the download page and closes", async () => {
    const page = await start(withRelease(release()));
    await page.click("dialog.update-dialog button.primary");
    expect(await dialogs(page)).toBe(0);
    expect((await calls(page)).filter((c) => c.command === "open_website")).toEqual([
      { command: "open_website", args: { url: "https://brisklet.app/download/0.4.0" } },
    ]);
  });

  it("stays hidden without a release and reports check results", async () => {
    const page = await start(fakeConfig());
    expect(await page.isVisible("#update-pill")).toBe(false);
    await emit(page, "result", { state: "up_to_date", version: "0.3.0" });
    expect(await page.textContent(".toast")).toBe("You have the latest version (0.3.0)");
    expect(await page.getAttribute(".toast", "title")).toBeNull();
    await emit(page, "result", { state: "failed", error: { key: "error.network.offline", params: { detail: "curl: (7) Failed to connect" } } });
    expect(await page.textContent(".toast >> nth=-1")).toBe(
      "Could not reach the server. Check that this computer is connected to the internet.",
    );
    // The tool's own line is there for a closer look on hover, as on the Ling page.
    expect(await page.getAttribute(".toast >> nth=-1", "title")).toBe("curl: (7) Failed to connect");
    await emit(page, "available", release());
    await page.click("dialog.update-dialog button.secondary");
    await emit(page, "result", { state: "available", release: release() });
    expect(await dialogs(page)).toBe(1);
  });

  it("takes a pending update view only once the release is known", async () => {
    const page = await start(withRelease(release(), { pendingView: "update" }));
    expect(await dialogs(page)).toBe(1);
    const order = (await calls(page)).map((c) => c.command);
    expect(order.indexOf("module_call")).toBeLessThan(order.indexOf("take_pending_view"));
  });

  it("follows a language change", async () => {
    const page = await start(withRelease(release()));
    await page.click("dialog.update-dialog button.secondary");
    await page.click("#tab-settings");
    await page.selectOption("#language-select", "ja");
    await page.waitForFunction(() => document.getElementById("update-pill")!.textContent === "新着: 0.4.0");
  });

  // Emoji sequences and accented letters are whole characters as a person reads them: drawn as
  // they are, and a cut never falls inside one.
  it("keeps emoji sequences and combining marks whole, in the line and at its cut", async () => {
    const family = "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}";
    const wave = "\u{1F44B}\u{1F3FD}\u200D\u2642\uFE0F\uFEFF";
    const scotland = "\u{1F3F4}\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}";
    const accented = "e\u0301\u0323";
    // A letter with two accents across the budget's end; a family across it; a joiner between
    // letters, which hides, stays visible.
    const atCut = `${"x".repeat(NOTE_LINE_CHARACTERS - 2)}${accented}tail`;
    const familyAtCut = `${"y".repeat(NOTE_LINE_CHARACTERS - 5)}${family}tail`;
    const notes = { en: [`Family ${family} and ${wave} in ${scotland}`, atCut, familyAtCut, "Pass\u200Dword"].join("\n") };
    const page = await start(withRelease(release("0.4.0", notes)));
    const shown = await dialogText(page);
    expect(shown.summary).toBe(`Family ${family} and \u{1F44B}\u{1F3FD}\u200D\u2642\uFE0F[U+FEFF] in ${scotland}`);
    expect(shown.lists[0]).toEqual([`${"x".repeat(NOTE_LINE_CHARACTERS - 2)}…`, `${"y".repeat(NOTE_LINE_CHARACTERS - 5)}…`, "Pass[U+200D]word"]);
  });

  // The notes and the version come from outside: shown as text, never laid out by their controls.
  it("shows the notes' direction and invisible characters and keeps its own controls in view", async () => {
    const notes = { en: "Safer \u202Eexe.txt\u202C\n\u2067line\u2069 two\u200B\n" + "x".repeat(20000) };
    const page = await start(withRelease(release("0.4.0\u202E", notes)));
    const shown = await dialogText(page);
    expect(shown.summary).toBe("Safer [U+202E]exe.txt[U+202C]");
    expect(shown.lists[0][0]).toBe("[U+2067]line[U+2069] two[U+200B]");
    expect(shown.heading).toBe("Brisklet \u20680.4.0[U+202E]\u2069 is out");
    expect(await page.$eval("dialog.update-dialog .update-summary bdi", (b) => b.tagName)).toBe("BDI");
    // The dialog's buttons stay inside the window, however long the notes.
    const inView = await page.$eval("dialog.update-dialog .dialog-buttons", (b) => {
      const box = b.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight && box.height > 0;
    });
    expect(inView).toBe(true);
  });

  it("keeps a long version in the pill from covering the tabs", async () => {
    const page = await start(withRelease(release("1." + "2".repeat(3000))));
    await page.click("dialog.update-dialog button.secondary");
    const boxes = await page.evaluate(() => {
      const pill = document.getElementById("update-pill")!.getBoundingClientRect();
      const tabs = [...document.querySelectorAll(".tabs button")].map((t) => t.getBoundingClientRect());
      return { pill: [pill.left, pill.right], tabs: tabs.map((t) => [t.left, t.right]), width: window.innerWidth };
    });
    for (const [left, right] of boxes.tabs) expect(right <= boxes.pill[0] || left >= boxes.pill[1]).toBe(true);
    expect(boxes.pill[1]).toBeLessThanOrEqual(boxes.width);
    expect(await page.getAttribute("#update-pill", "title")).toContain("2".repeat(3000));
  });
});
