// The preview page against the fake shell: which way each file is shown, the opening numbers, the
// document, thumbnail and message fallbacks, the text cut and the keys.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browserSessions, calls, fakeConfig, type FakeConfig } from "./harness";

const sessions = browserSessions();

interface Show {
  seq: number;
  path: string;
  name: string;
  native: boolean;
  from_internet: boolean;
}

const show = (seq: number, name: string, native = false, from_internet = false): Show => ({
  seq,
  path: `/home/me/${name}`,
  name,
  native,
  from_internet,
});

function config(answers: Record<string, unknown> = {}, changes: Partial<FakeConfig> = {}): FakeConfig {
  return fakeConfig({
    answers: { peek_current: null, peek_close: null, allow_preview: null, peek_native: null, peek_document: null, peek_thumbnail: null, ...answers },
    ...changes,
  });
}

async function open(cfg: FakeConfig, options: { colorScheme?: "light" | "dark" } = {}): Promise<Page> {
  const { page, problems } = await sessions.open(cfg, options, "/peek.html");
  // Start-up ends in the turn that asks for the file shown, so it has ended once the ask is seen,
  // and what it reported came before the answer to that look.
  await page.waitForFunction(() => (window as any).__fake.commands().includes("peek_current"));
  expect(problems.errors.filter((e) => !e.includes("asset://"))).toEqual([]);
  return page;
}

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as any).__fake.emit(e, p), [event, payload] as const);

const commands = async (page: Page) => (await calls(page)).map((c) => c.command);
const bodyText = (page: Page) => page.$eval(".peek-body", (b) => (b as HTMLElement).innerText);

/** A PDF of letter-size pages, each filled with one colour ("r g b") and holding URI links. */
function pdfFile(pages: { colour: string; links: string[] }[]): Uint8Array {
  const objects: string[] = ["<< /Type /Catalog /Pages 2 0 R >>", ""];
  const kids: string[] = [];
  for (const { colour, links } of pages) {
    const content = `${colour} rg 0 0 612 792 re f`;
    const page = objects.length + 1;
    const annots = links.map((_, i) => `${page + 2 + i} 0 R`).join(" ");
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${page + 1} 0 R /Annots [${annots}] >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    links.forEach((uri, i) =>
      objects.push(`<< /Type /Annot /Subtype /Link /Rect [${72 + i * 200} 600 ${252 + i * 200} 640] /Border [0 0 0] /A << /S /URI /URI (${uri}) >> >>`),
    );
    kids.push(`${page} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages.length} >>`;
  let text = "%PDF-1.7\n";
  const offsets = objects.map((body, i) => {
    const at = text.length;
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) text += `${String(at).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(text);
}

/** Answers the page's asset requests with `bytes` and records their URLs in window.__assets. */
async function serveAssets(page: Page, bytes: Uint8Array): Promise<void> {
  await page.evaluate((data) => {
    const w = window as any;
    const real = w.fetch.bind(w);
    w.__assets = [];
    w.fetch = async (url: string | URL, init?: RequestInit) => {
      if (!String(url).startsWith("asset://")) return real(url, init);
      w.__assets.push(String(url));
      return new Response(new Uint8Array(data), { status: 200, headers: { "Content-Type": "application/pdf" } });
    };
  }, Array.from(bytes));
}

/** The colour [r, g, b] in the middle of the drawn page at `index`. */
function middleColour(page: Page, index: number): Promise<number[]> {
  return page.$eval(`.peek-pdf-page:nth-child(${index + 1}) canvas`, (element) => {
    const canvas = element as HTMLCanvasElement;
    const pixel = canvas.getContext("2d")!.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data;
    return [pixel[0], pixel[1], pixel[2]];
  });
}

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

describe("preview page", () => {
  it("handles each opening once, in order, also the one current at load", async () => {
    const page = await open(config({ peek_current: show(4, "first.bin") }));
    await page.waitForSelector(".peek-message");
    expect(await page.textContent(".peek-title")).toBe("first.bin");
    await emit(page, "peek-show", show(4, "again.bin"));
    await emit(page, "peek-show", show(3, "older.bin"));
    expect(await page.textContent(".peek-title")).toBe("first.bin");
    expect((await commands(page)).filter((c) => c === "peek_document")).toHaveLength(1);
    await emit(page, "peek-show", show(9, "newer.bin"));
    expect(await page.textContent(".peek-title")).toBe("newer.bin");
    // Hidden, then the same number again: still ignored.
    await emit(page, "peek-hide", null);
    expect(await page.$eval(".peek-body", (b) => b.childElementCount)).toBe(0);
    await emit(page, "peek-show", show(9, "replayed.bin"));
    expect(await page.textContent(".peek-title")).toBe("newer.bin");
  });

  it("draws a .PDF's pages itself, also from the internet, its web links as plain links, and zooms", async () => {
    const page = await open(config());
    // A two-page file: a red page with a web link and a script link, then a blue page.
    const pdf = pdfFile([
      { colour: "1 0 0", links: ["https://example.org/report", "javascript:alert(1)"] },
      { colour: "0 0 1", links: [] },
    ]);
    await serveAssets(page, pdf);
    await emit(page, "peek-show", show(1, "REPORT.PDF", true, true));
    await page.waitForFunction(() => document.querySelectorAll(".peek-pdf-page canvas").length >= 1);
    const all = await calls(page);
    expect(all.find((c) => c.command === "allow_preview")?.args).toEqual({ path: "/home/me/REPORT.PDF" });
    expect(all.map((c) => c.command)).not.toContain("peek_native");
    expect(await page.evaluate(() => (window as any).__assets)).toEqual([
      "asset://localhost/" + encodeURIComponent("/home/me/REPORT.PDF"),
    ]);
    expect(await page.$$("iframe, embed, object")).toHaveLength(0);
    expect(await page.$$eval(".peek-pdf-page", (p) => p.length)).toBe(2);
    expect(await middleColour(page, 0)).toEqual([255, 0, 0]);
    expect(await page.$$eval(".peek-pdf-link", (a) => a.map((x) => [x.getAttribute("href"), x.getAttribute("target")]))).toEqual([
      ["https://example.org/report", null],
    ]);

    // The second page is drawn once it is scrolled to.
    await page.$eval(".peek-pdf-pages", (s) => s.scrollTo(0, s.scrollHeight));
    await page.waitForFunction(() => document.querySelectorAll(".peek-pdf-page:nth-child(2) canvas").length === 1);
    expect(await middleColour(page, 1)).toEqual([0, 0, 255]);

    const width = () => page.$eval(".peek-pdf-page", (p) => p.getBoundingClientRect().width);
    const fitted = await width();
    expect(await page.textContent(".peek-pdf-level")).toBe("100%");
    await page.click(".peek-pdf-bar button:last-child");
    expect(await page.textContent(".peek-pdf-level")).toBe("125%");
    expect(await width()).toBeCloseTo(fitted * 1.25, 0);
    await page.keyboard.press("Control+-");
    await page.keyboard.press("Control+-");
    expect(await page.textContent(".peek-pdf-level")).toBe("75%");
    await page.click(".peek-pdf-level");
    expect(await width()).toBeCloseTo(fitted, 0);
    expect(await page.getAttribute(".peek-pdf-bar button:first-child", "aria-label")).toBe("Zoom out");
  });

  it("says a PDF it cannot read could not be shown", async () => {
    const page = await open(config());
    await serveAssets(page, new TextEncoder().encode("%PDF-1.7\nnot really\n"));
    await emit(page, "peek-show", show(1, "broken.pdf"));
    await page.waitForSelector(".peek-message");
    expect(await page.textContent(".peek-reason")).toBe("This file could not be shown here.");
  });

  it("plays video and audio from the window's media server, else from the asset URL", async () => {
    const page = await open(config());
    // Every media element's source, recorded as it is added (a failed load replaces it at once).
    await page.evaluate(() => {
      const seen: string[] = ((window as any).__mediaSources = []);
      new MutationObserver((records) => {
        for (const r of records)
          for (const n of r.addedNodes)
            if (n instanceof HTMLMediaElement) seen.push(n.getAttribute("src") ?? "");
      }).observe(document.body, { childList: true, subtree: true });
    });
    const sources = () => page.evaluate(() => (window as any).__mediaSources as string[]);
    await emit(page, "peek-show", show(1, "clip one.webm"));
    await expect.poll(sources).toHaveLength(1);
    await page.evaluate(() => ((window as any).__briskletMediaBase = "http://127.0.0.1:4321/0123abcd/"));
    await emit(page, "peek-show", show(2, "clip two.webm"));
    await expect.poll(sources).toHaveLength(2);
    await emit(page, "peek-show", show(3, "song.mp3"));
    await expect.poll(sources).toHaveLength(3);
    expect(await sources()).toEqual([
      "asset://localhost/" + encodeURIComponent("/home/me/clip one.webm"),
      "http://127.0.0.1:4321/0123abcd/" + encodeURIComponent("/home/me/clip two.webm"),
      "http://127.0.0.1:4321/0123abcd/" + encodeURIComponent("/home/me/song.mp3"),
    ]);
  });

  it("falls back from the document to the thumbnail, then to the message with Open", async () => {
    let page = await open(config({ peek_thumbnail: PNG }));
    await emit(page, "peek-show", show(1, "archive.zip"));
    await page.waitForSelector(".peek-thumbnail img");
    expect(await page.getAttribute(".peek-thumbnail img", "src")).toBe(PNG);
    expect(await page.textContent(".peek-thumbnail figcaption")).toBe("Only a thumbnail can be shown for this file.");
    expect(await commands(page)).toEqual(expect.arrayContaining(["peek_document", "peek_thumbnail"]));

    page = await open(config(), {});
    await emit(page, "peek-show", show(1, "archive.zip"));
    await page.waitForSelector(".peek-message");
    expect(await bodyText(page)).toContain("No preview for this kind of file.");
    await page.click(".peek-message button");
    const opened = (await calls(page)).filter((c) => c.command === "module_call" && c.args.method === "open");
    expect(opened.map((c) => c.args)).toEqual([{ id: "search.files", method: "open", args: { path: "/home/me/archive.zip" } }]);
  });

  it("gives an internet file with a handler no native view and no thumbnail", async () => {
    const doc = { kind: "text", blocks: [{ type: "paragraph", text: "Hello there", heading: 1 }], more: false };
    let page = await open(config({ peek_document: doc, peek_thumbnail: PNG }));
    await emit(page, "peek-show", show(1, "letter.docx", true, true));
    await page.waitForSelector(".peek-document h2");
    expect(await page.textContent(".peek-document h2")).toBe("Hello there");
    expect(await commands(page)).not.toContain("peek_native");
    expect(await commands(page)).not.toContain("peek_thumbnail");

    page = await open(config({ peek_thumbnail: PNG }));
    await emit(page, "peek-show", show(1, "setup.msi", true, true));
    await page.waitForSelector(".peek-message");
    expect(await bodyText(page)).toContain("This file came from the internet");
    expect(await commands(page)).not.toContain("peek_thumbnail");
  });

  it("asks for a native view over its area and falls back when it fails", async () => {
    const page = await open(config());
    await emit(page, "peek-show", show(1, "deck.fake", true, false));
    await page.waitForFunction(() => (window as any).__fake.commands().includes("peek_native"));
    const asked = (await calls(page)).find((c) => c.command === "peek_native")!.args as any;
    expect(Object.keys(asked.area)).toEqual(["x", "y", "width", "height"]);
    expect(asked.area.width).toBeGreaterThan(100);
    const before = (await commands(page)).filter((c) => c === "peek_native").length;
    await page.setViewportSize({ width: 700, height: 500 });
    await page.waitForFunction((n) => (window as any).__fake.commands().filter((c: string) => c === "peek_native").length > n, before);
    await emit(page, "peek-native-failed", "the handler takes no file");
    await page.waitForSelector(".peek-detail");
    expect(await page.textContent(".peek-reason")).toBe("This file could not be shown here.");
    expect(await page.textContent(".peek-detail")).toBe("Details: the handler takes no file");
    await page.setViewportSize({ width: 880, height: 620 });
  });

  it("reads only the first 256 KiB of a text file, a cut character replaced", async () => {
    const page = await open(config());
    await page.evaluate(() => {
      const w = window as any;
      w.__ranges = [];
      w.fetch = async (url: string, init: RequestInit) => {
        w.__ranges.push([url, new Headers(init?.headers).get("Range")]);
        // 262,143 "a" and then "€" (three bytes) across the cut, and more after it.
        const bytes = new Uint8Array(262_143 + 3 + 1000).fill(0x61);
        bytes.set([0xe2, 0x82, 0xac], 262_143);
        return new Response(bytes, { status: 206 });
      };
    });
    await emit(page, "peek-show", show(1, "huge.log"));
    await page.waitForSelector("pre.peek-text");
    const text = await page.textContent("pre.peek-text");
    expect(text!.length).toBe(262_144);
    expect(text!.endsWith("a\uFFFD")).toBe(true);
    expect(await page.evaluate(() => (window as any).__ranges)).toEqual([
      ["asset://localhost/" + encodeURIComponent("/home/me/huge.log"), "bytes=0-262143"],
    ]);
  });

  it("draws sheets with column letters and a document without blocks as empty", async () => {
    const sheets = {
      kind: "sheets",
      sheets: [{ name: "Budget <b>", rows: [[1, ["Item", "Cost"]], [3, ["Tea", "4", "note"]]], more: true }],
      more: false,
    };
    let page = await open(config({ peek_document: sheets }));
    await emit(page, "peek-show", show(1, "budget.xlsx"));
    await page.waitForSelector(".peek-grid");
    expect(await page.$$eval(".peek-grid tr:first-child th", (h) => h.map((x) => x.textContent))).toEqual(["", "A", "B", "C"]);
    expect(await page.$$eval(".peek-grid tr:nth-child(2) > *", (h) => h.map((x) => x.textContent))).toEqual(["1", "Item", "Cost", ""]);
    expect(await page.textContent(".peek-sheet-name")).toBe("Budget <b>");
    expect(await page.textContent(".peek-sheet .peek-note")).toBe("There is more; open the file to see all of it.");

    page = await open(config({ peek_document: { kind: "text", blocks: [], more: false } }));
    await emit(page, "peek-show", show(1, "empty.docx"));
    await page.waitForSelector(".peek-doc-box");
    expect(await page.textContent(".peek-doc-box")).toBe("This document has no text to show.");

    const slides = { kind: "slides", slides: [["Title", "Point"], []], more: false };
    page = await open(config({ peek_document: slides }));
    await emit(page, "peek-show", show(1, "deck.pptx"));
    await page.waitForSelector(".peek-slide");
    expect(await page.$$eval(".peek-slide-title", (h) => h.map((x) => x.textContent))).toEqual(["Slide 1", "Slide 2"]);
    expect(await page.textContent(".peek-slide-first")).toBe("Title");
  });

  it("closes on Space and Escape, and opens on Enter", async () => {
    const page = await open(config());
    await emit(page, "peek-show", show(1, "archive.zip"));
    await page.waitForSelector(".peek-message");
    await page.keyboard.press("Space");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
    const all = await calls(page);
    expect(all.filter((c) => c.command === "peek_close")).toHaveLength(2);
    expect(all.some((c) => c.command === "module_call" && c.args.method === "open")).toBe(true);
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
  });

  it("says why Open or Show in file manager did nothing, until the next file", async () => {
    const noApp = { key: "error.search.open_failed", params: { path: "/home/me/data.bin", detail: "No application is registered as handling this file" } };
    const noManager = { key: "error.disk.reveal_failed", params: { path: "/home/me/data.bin", detail: "no file manager; no folder opener" } };
    const page = await open(
      config({ peek_current: show(1, "data.bin") }, {
        moduleFailures: { "search.files.open": { error: noApp, once: true }, "search.files.reveal": { error: noManager, once: true } },
      }),
    );
    await page.waitForSelector(".peek-message");
    expect(await page.isVisible(".peek-failure")).toBe(false);
    await page.click(".peek-open");
    await page.waitForSelector(".peek-failure:not([hidden])");
    expect(await page.textContent(".peek-failure")).toBe("Could not open it: No application is registered as handling this file");
    expect(await page.getAttribute(".peek-failure", "role")).toBe("alert");
    await page.click(".peek-reveal");
    await page.waitForFunction(() => document.querySelector(".peek-failure")?.textContent?.startsWith("Could not show"));
    expect(await page.textContent(".peek-failure")).toBe("Could not show /home/me/data.bin: no file manager; no folder opener");
    // A call that works, and the next file, clear it.
    await page.click(".peek-open");
    await page.waitForSelector(".peek-failure[hidden]", { state: "attached" });
    await page.evaluate((error) => (window as any).__fake.failModule("search.files.reveal", error, true), noManager);
    await page.click(".peek-reveal");
    await page.waitForSelector(".peek-failure:not([hidden])");
    await emit(page, "peek-show", show(2, "other.bin"));
    await page.waitForSelector(".peek-failure[hidden]", { state: "attached" });
  });

  it("labels its buttons for this platform", async () => {
    const page = await open(config());
    expect(await page.textContent(".peek-open")).toBe("Open");
    expect(await page.textContent(".peek-reveal")).toBe("Show in file manager");
  });
});
