// The preview page against the fake shell: which way each file is shown, the opening numbers, the
// document, thumbnail and message fallbacks, the text cut and the keys.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { appInfo, browserSessions, calls, fakeConfig, type FakeConfig } from "./harness";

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
    answers: { peek_current: null, peek_close: null, peek_state: null, allow_preview: null, peek_native: null, peek_document: null, peek_thumbnail: null, ...answers },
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

/** A PDF of letter-size pages, each filled with one colour ("r g b") and holding URI links; with
 * `padding`, an unused stream of that many blanks before the pages, with `gap`, one after each
 * page's objects (as a picture of the page would lie). Its parts: texts, and numbers for runs of
 * blanks (so that a large file is never held whole). */
function pdfParts(pages: { colour: string; links: string[] }[], padding = 0, gap = 0): (string | number)[] {
  const objects: (string | number)[][] = [["<< /Type /Catalog /Pages 2 0 R >>"], [""]];
  if (padding) objects.push([`<< /Length ${padding} >>\nstream\n`, padding, "\nendstream"]);
  const kids: string[] = [];
  for (const { colour, links } of pages) {
    const content = `${colour} rg 0 0 612 792 re f`;
    const page = objects.length + 1;
    const annots = links.map((_, i) => `${page + 2 + i} 0 R`).join(" ");
    objects.push([`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${page + 1} 0 R /Annots [${annots}] >>`]);
    objects.push([`<< /Length ${content.length} >>\nstream\n${content}\nendstream`]);
    links.forEach((uri, i) =>
      objects.push([`<< /Type /Annot /Subtype /Link /Rect [${72 + i * 200} 600 ${252 + i * 200} 640] /Border [0 0 0] /A << /S /URI /URI (${uri}) >> >>`]),
    );
    kids.push(`${page} 0 R`);
    if (gap) objects.push([`<< /Length ${gap} >>\nstream\n`, gap, "\nendstream"]);
  }
  objects[1] = [`<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages.length} >>`];
  const parts: (string | number)[] = [];
  let at = 0;
  const add = (part: string | number) => {
    parts.push(part);
    at += typeof part === "number" ? part : part.length;
  };
  add("%PDF-1.7\n");
  const offsets = objects.map((body, i) => {
    const start = at;
    add(`${i + 1} 0 obj\n`);
    body.forEach(add);
    add("\nendobj\n");
    return start;
  });
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const start of offsets) tail += `${String(start).padStart(10, "0")} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`;
  add(tail);
  return parts;
}

function pdfFile(pages: { colour: string; links: string[] }[]): Uint8Array {
  return new TextEncoder().encode(pdfParts(pages).join(""));
}

/** Answers the page's asset and media server requests as the asset scheme does, from `file` (or its parts: texts,
 * and numbers for runs of blanks): one byte range of at most 8 MiB per request (206), several
 * ranges in one multipart answer (at most 8 MiB and 1024 ranges in all), the whole file without a
 * Range header. Records each request's URL, Range header and bytes of the file sent in
 * window.__assets; a request whose URL ends with `hold` waits until it is aborted. */
async function serveAssets(page: Page, file: Uint8Array | (string | number)[], hold?: string): Promise<void> {
  const parts = file instanceof Uint8Array ? [new TextDecoder("latin1").decode(file)] : file;
  await page.evaluate(
    ([parts, hold]) => {
      const w = window as any;
      const real = w.fetch.bind(w);
      const size = parts.reduce((n: number, p: string | number) => n + (typeof p === "number" ? p : p.length), 0);
      const slice = (start: number, end: number) => {
        const out = new Uint8Array(end - start).fill(0x20);
        let at = 0;
        for (const part of parts) {
          const length = typeof part === "number" ? part : part.length;
          if (typeof part === "string" && at + length > start && at < end)
            for (let i = Math.max(start, at); i < Math.min(end, at + length); i++) out[i - start] = part.charCodeAt(i - at);
          at += length;
        }
        return out;
      };
      const CAP = 8 * 1024 * 1024;
      const MEDIA_BASE = "http://127.0.0.1:4321/";
      w.__assets = [];
      w.fetch = async (url: string | URL, init?: RequestInit) => {
        if (!String(url).startsWith("asset://") && !String(url).startsWith(MEDIA_BASE)) return real(url, init);
        const range = new Headers(init?.headers).get("Range");
        const record = { url: String(url), range, sent: 0, aborted: false };
        w.__assets.push(record);
        if (hold && String(url).endsWith(hold))
          return new Promise((_, reject) =>
            init?.signal?.addEventListener("abort", () => {
              record.aborted = true;
              reject(new DOMException("aborted", "AbortError"));
            }),
          );
        const headers = { "Content-Type": "application/pdf", "Accept-Ranges": "bytes" };
        const asked = range?.match(/^bytes=((?:\d*-\d*,)*\d*-\d*)$/);
        if (!asked) {
          record.sent = size;
          return new Response(slice(0, size), { status: 200, headers });
        }
        // Each range within the file, [start, end] inclusive, within the caps.
        const answered: [number, number][] = [];
        let left = CAP;
        for (const spec of asked[1].split(",")) {
          const [from, to] = spec.split("-");
          const start = from === "" ? Math.max(0, size - Number(to)) : Number(from);
          if (start >= size || left === 0 || answered.length === 1024) continue;
          const end = Math.min(size - 1, from === "" || to === "" ? size - 1 : Number(to), start + left - 1);
          answered.push([start, end]);
          left -= end - start + 1;
        }
        if (!answered.length) return new Response(null, { status: 416, headers: { ...headers, "Content-Range": `bytes */${size}` } });
        record.sent = answered.reduce((n, [start, end]) => n + end - start + 1, 0);
        if (!asked[1].includes(",")) {
          const [[start, end]] = answered;
          return new Response(slice(start, end + 1), {
            status: 206,
            headers: { ...headers, "Content-Range": `bytes ${start}-${end}/${size}` },
          });
        }
        const body: BlobPart[] = [];
        for (const [start, end] of answered)
          body.push(`--B\r\nContent-Type: application/pdf\r\nContent-Range: bytes ${start}-${end}/${size}\r\n\r\n`, slice(start, end + 1), "\r\n");
        body.push("--B--\r\n");
        return new Response(new Blob(body), { status: 206, headers: { "Content-Type": "multipart/byteranges; boundary=B" } });
      };
    },
    [parts, hold ?? null] as const,
  );
}

const assetRequests = (page: Page) =>
  page.evaluate(() => (window as any).__assets as { url: string; range: string | null; sent: number; aborted: boolean }[]);

/** The colour [r, g, b] in the middle of the drawn page at `index`. */
function middleColour(page: Page, index: number): Promise<number[]> {
  return page.$eval(`.peek-pdf-page:nth-child(${index + 1}) canvas`, (element) => {
    const canvas = element as HTMLCanvasElement;
    const pixel = canvas.getContext("2d")!.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data;
    return [pixel[0], pixel[1], pixel[2]];
  });
}

/** The source of every element matching `selector`, recorded as it is added (a failed load
 * replaces it at once): a function answering them so far. */
async function addedSources(page: Page, selector: string): Promise<() => Promise<string[]>> {
  await page.evaluate((selector) => {
    const seen: string[] = ((window as any).__addedSources = []);
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n instanceof Element && n.matches(selector)) seen.push(n.getAttribute("src") ?? "");
    }).observe(document.body, { childList: true, subtree: true });
  }, selector);
  return () => page.evaluate(() => (window as any).__addedSources as string[]);
}

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
const PNG_BYTES = Buffer.from(PNG.split(",")[1], "base64");
// 2 × 1 pixels.
const WIDE_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4z8AARAAI/gH/xp559wAAAABJRU5ErkJggg==", "base64");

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
    // A small file: its first range holds all of it.
    expect((await assetRequests(page)).map((r) => [r.url, r.range])).toEqual([
      ["asset://localhost/" + encodeURIComponent("/home/me/REPORT.PDF"), "bytes=0-65535,-262144"],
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

  it("says the file its page's process ended on could not be shown, without asking for it, and shows the next", async () => {
    const page = await open(config({ peek_current: { ...show(5, "crasher.png"), failed: true } }));
    await page.waitForSelector(".peek-message");
    expect(await page.textContent(".peek-reason")).toBe("This file could not be shown here.");
    expect(await commands(page)).not.toContain("allow_preview");
    expect(await page.$("img")).toBeNull();
    await emit(page, "peek-show", show(6, "next.txt"));
    await page.waitForFunction(() => (window as any).__fake.commands().includes("allow_preview"));
  });

  it("reads a large PDF by ranges: the first page shows after a small part of the file is read", async () => {
    const page = await open(config());
    // 300 MiB, nearly all of it an unused stream before the pages.
    const parts = pdfParts([{ colour: "0 1 0", links: [] }, { colour: "0 0 1", links: [] }], 300 * 1024 * 1024);
    await serveAssets(page, parts);
    await emit(page, "peek-show", show(1, "large.pdf"));
    await page.waitForFunction(() => document.querySelectorAll(".peek-pdf-page canvas").length >= 1);
    expect(await middleColour(page, 0)).toEqual([0, 255, 0]);
    const requests = await assetRequests(page);
    expect(requests.every((r) => /^bytes=\d*-\d+(,\d*-\d+)*$/.test(r.range ?? ""))).toBe(true);
    const sent = requests.reduce((n, r) => n + r.sent, 0);
    expect(sent).toBeLessThan(1024 * 1024);
  });

  it("opens a long PDF in as few requests as a short one", async () => {
    // Pages a picture's size apart: pdf.js reads every page's object before it opens the file.
    // Its worker runs in the page (no Worker): all it asks after an answer, it asks in that
    // answer's turn of the page's loop, before the gathering's timer can fire, so how many
    // requests go out does not hang on how a busy machine schedules a worker thread.
    const requestsBeforePageOne = async (pages: number) => {
      const page = await open(config({}, { scripts: ["delete window.Worker;"] }));
      const colours = Array.from({ length: pages }, (_, i) => ({ colour: i ? "0 0 1" : "0 1 0", links: [] }));
      await serveAssets(page, pdfParts(colours, 0, 200_000));
      // Read from the window's media server, as the program's preview does.
      await page.evaluate(() => ((window as any).__briskletMediaBase = "http://127.0.0.1:4321/0123abcd/"));
      await page.evaluate(() => {
        new MutationObserver((_, observer) => {
          if (!document.querySelector(".peek-pdf-page canvas")) return;
          (window as any).__beforePageOne = (window as any).__assets.length;
          observer.disconnect();
        }).observe(document.body, { childList: true, subtree: true });
      });
      await emit(page, "peek-show", show(1, `${pages}.pdf`));
      await page.waitForFunction(() => (window as any).__beforePageOne !== undefined);
      expect(await page.evaluate(() => "pdfjsWorker" in window), "pdf.js's worker runs in the page").toBe(true);
      expect(await middleColour(page, 0)).toEqual([0, 255, 0]);
      expect(await page.$$eval(".peek-pdf-page", (p) => p.length)).toBe(pages);
      const urls = new Set((await assetRequests(page)).map((r) => r.url));
      expect([...urls]).toEqual(["http://127.0.0.1:4321/0123abcd/" + encodeURIComponent(`/home/me/${pages}.pdf`)]);
      return page.evaluate(() => (window as any).__beforePageOne as number);
    };
    const short = await requestsBeforePageOne(6);
    const long = await requestsBeforePageOne(400);
    expect(long).toBeLessThanOrEqual(8);
    expect(long).toBeLessThanOrEqual(short + 2);
  });

  it("refuses a large file that is no PDF after reading a bounded part of it, and shows the next", async () => {
    const page = await open(config());
    // 1.5 GiB of blanks named .pdf: the reader would have to read all of it to look for objects.
    await serveAssets(page, [1536 * 1024 * 1024]);
    await emit(page, "peek-show", show(1, "blank.pdf"));
    await page.waitForSelector(".peek-message");
    expect(await page.textContent(".peek-reason")).toBe("This file could not be shown here.");
    const sent = (await assetRequests(page)).reduce((n, r) => n + r.sent, 0);
    expect(sent).toBeLessThanOrEqual(32 * 1024 * 1024);

    await serveAssets(page, pdfFile([{ colour: "1 0 0", links: [] }]));
    await emit(page, "peek-show", show(2, "next.pdf"));
    await page.waitForFunction(() => document.querySelectorAll(".peek-pdf-page canvas").length >= 1);
    expect(await middleColour(page, 0)).toEqual([255, 0, 0]);
  });

  it("stops every read of a PDF when the preview closes or the next file comes", async () => {
    const page = await open(config());
    await serveAssets(page, pdfFile([{ colour: "1 0 0", links: [] }]), encodeURIComponent("slow.pdf"));
    await emit(page, "peek-show", show(1, "slow.pdf"));
    await page.waitForFunction(() => (window as any).__assets.length === 1);
    await emit(page, "peek-hide", null);
    await page.waitForFunction(() => (window as any).__assets[0].aborted);
    expect(await page.$$(".peek-message, .peek-pdf")).toHaveLength(0);

    await emit(page, "peek-show", show(2, "slow.pdf"));
    await page.waitForFunction(() => (window as any).__assets.length === 2);
    await emit(page, "peek-show", show(3, "other.pdf"));
    await page.waitForFunction(() => (window as any).__assets[1].aborted);
    await page.waitForFunction(() => document.querySelectorAll(".peek-pdf-page canvas").length >= 1);
    expect(await page.textContent(".peek-title")).toBe("other.pdf");
  });

  it("plays video and audio and reads pictures from the window's media server, else from the asset URL", async () => {
    const page = await open(config());
    await page.route("http://127.0.0.1:4321/**", (route) => route.fulfill({ contentType: "image/png", body: PNG_BYTES }));
    const sources = await addedSources(page, "video, audio, img.peek-picture");
    await emit(page, "peek-show", show(1, "clip one.webm"));
    await expect.poll(sources).toHaveLength(1);
    await page.evaluate(() => ((window as any).__briskletMediaBase = "http://127.0.0.1:4321/0123abcd/"));
    await emit(page, "peek-show", show(2, "clip two.webm"));
    await expect.poll(sources).toHaveLength(2);
    await emit(page, "peek-show", show(3, "song.mp3"));
    await expect.poll(sources).toHaveLength(3);
    await emit(page, "peek-show", show(4, "photo.png"));
    await expect.poll(sources).toHaveLength(4);
    expect(await sources()).toEqual([
      "asset://localhost/" + encodeURIComponent("/home/me/clip one.webm"),
      "http://127.0.0.1:4321/0123abcd/" + encodeURIComponent("/home/me/clip two.webm"),
      "http://127.0.0.1:4321/0123abcd/" + encodeURIComponent("/home/me/song.mp3"),
      "http://127.0.0.1:4321/0123abcd/" + encodeURIComponent("/home/me/photo.png"),
    ]);
  });

  it("says a picture, video or sound cannot load because the window has no media server, in the person's language", async () => {
    const detail = "Error binding to address 127.0.0.1:0: Cannot assign requested address";
    const reasonOf = async (page: Page, seq: number, name: string) => {
      await emit(page, "peek-show", show(seq, name));
      await page.waitForFunction(
        (name) => document.querySelector(".peek-title")?.textContent === name && document.querySelector(".peek-message"),
        name,
      );
      return page.evaluate(() =>
        [".peek-reason", ".peek-detail"].map((selector) => document.querySelector(selector)?.textContent ?? null),
      );
    };
    const page = await open(config({}, { scripts: [`window.__briskletMediaFailure = ${JSON.stringify(detail)};`] }));
    const files = ["clip.webm", "song.mp3", "photo.png"];
    for (const [i, name] of files.entries())
      expect(await reasonOf(page, i + 1, name), name).toEqual([
        "Pictures, video and sound cannot be shown here: Brisklet's media server did not start. Open the file to see it.",
        `Details: ${detail}`,
      ]);
    await emit(page, "language-changed", "ja");
    await page.waitForFunction(() => document.documentElement.lang === "ja");
    expect(await page.textContent(".peek-reason")).toMatch(/^Brisklet のメディアサーバーが起動しなかったため/);
    for (const [language, start] of [["ko", "Brisklet의 미디어 서버가"], ["zh-CN", "Brisklet 的媒体服务器"]]) {
      const other = await open(config({}, { appInfo: appInfo({ language }), scripts: ["window.__briskletMediaFailure = '';"] }));
      const [reason, shownDetail] = await reasonOf(other, 1, "clip.webm");
      expect(reason, language).toMatch(new RegExp("^" + start));
      expect(shownDetail, "no detail line for an empty detail").toBeNull();
    }

    // A window the shell did not say lacks one: a file of a kind the page shows that does not load
    // could not be shown.
    const plain = await open(config());
    for (const [i, name] of files.entries())
      expect((await reasonOf(plain, i + 1, name))[0], name).toBe("This file could not be shown here.");
  });

  it("shows a picture once it has come whole, says so when it cannot come, and leaves it when the next file comes", async () => {
    const page = await open(config());
    await page.evaluate(() => ((window as any).__briskletMediaBase = "http://127.0.0.1:4321/0123abcd/"));
    const held: (() => Promise<void>)[] = [];
    await page.route("http://127.0.0.1:4321/**", async (route) => {
      const name = decodeURIComponent(route.request().url()).split("/").pop()!;
      if (name === "missing.png") return route.fulfill({ status: 404, body: "" });
      if (name === "first.png") return route.fulfill({ contentType: "image/png", body: WIDE_PNG });
      held.push(() => route.fulfill({ contentType: "image/png", body: PNG_BYTES }).catch(() => {}));
    });

    await emit(page, "peek-show", show(1, "large.png"));
    await expect.poll(() => held.length).toBe(1);
    // While it comes: the waiting line, and no picture drawn piece by piece.
    expect(await page.$$("img")).toHaveLength(0);
    expect(await bodyText(page)).toBe("Loading…");
    await held[0]();
    await page.waitForSelector("img.peek-picture");
    expect(await page.$eval("img.peek-picture", (i) => (i as HTMLImageElement).naturalWidth)).toBe(1);

    await emit(page, "peek-show", show(2, "missing.png"));
    await page.waitForSelector(".peek-message");
    expect(await page.$$("img")).toHaveLength(0);

    // A picture still coming when the next file comes is never shown over it.
    await emit(page, "peek-show", show(3, "slow.png"));
    await expect.poll(() => held.length).toBe(2);
    await emit(page, "peek-show", show(4, "first.png"));
    await page.waitForSelector("img.peek-picture");
    await held[1]();
    await page.waitForFunction(() => document.querySelectorAll("img").length === 1);
    expect(await page.$eval("img.peek-picture", (i) => [(i as HTMLImageElement).naturalWidth, i.getAttribute("alt")])).toEqual([2, "first.png"]);
    expect(await page.textContent(".peek-title")).toBe("first.png");
  });

  it("asks the program for a large picture at the size it shows it, never reads the file, and shows it or says why", async () => {
    const page = await open(config({}, { hold: ["peek_thumbnail"] }));
    await page.evaluate(() => ((window as any).__briskletMediaBase = "http://127.0.0.1:4321/0123abcd/"));
    // The pictures the program made are files of its own, read from the media server; the
    // pictures previewed are never read.
    const read: string[] = [];
    await page.route("http://127.0.0.1:4321/**", (route) => {
      const name = decodeURIComponent(route.request().url()).split("/").pop()!;
      if (!name.startsWith("made-")) read.push(route.request().url());
      return route.fulfill({ contentType: "image/png", body: name === "made-wide.png" ? WIDE_PNG : PNG_BYTES });
    });
    const made = (name: string) => ({ picture: `/run/user/1000/brisklet-pictures-x/${name}` });
    const madeUrl = (name: string) => "http://127.0.0.1:4321/0123abcd/" + encodeURIComponent(made(name).picture);
    const waiting = () => page.evaluate(() => (window as any).__fake.waiting("peek_thumbnail"));
    const release = (value: unknown) => page.evaluate((v) => (window as any).__fake.release("peek_thumbnail", v), value);
    const states = async () =>
      (await calls(page)).filter((c) => c.command === "peek_state").map((c) => [(c.args as any).seq, (c.args as any).state]);
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    const box = await page.$eval(".peek-body", (b) => b.getBoundingClientRect().toJSON());

    await emit(page, "peek-show", { ...show(1, "huge.png"), scaled: true });
    await expect.poll(waiting).toHaveLength(1);
    expect(await waiting()).toEqual([{ seq: 1, width: Math.round(box.width * ratio), height: Math.round(box.height * ratio) }]);
    expect(await bodyText(page)).toBe("Loading…");
    await release(made("made-one.png"));
    await page.waitForSelector("img.peek-picture");
    expect(await page.getAttribute("img.peek-picture", "src")).toBe(madeUrl("made-one.png"));
    expect(await page.$(".peek-thumbnail")).toBeNull();
    await expect.poll(states).toEqual([
      [1, "waiting"],
      [1, "shown"],
    ]);

    // Refused by the picture process at a limit; nothing it can draw.
    await emit(page, "peek-show", { ...show(2, "huge.jpg"), scaled: true });
    await expect.poll(waiting).toHaveLength(1);
    await release({ limit: "memory", amount: 1024 });
    await page.waitForSelector(".peek-reason");
    expect(await page.textContent(".peek-reason")).toBe("This file is too large to preview: showing it needs more than 1024 MiB of memory.");
    await emit(page, "peek-show", { ...show(3, "broken.png"), scaled: true });
    await expect.poll(waiting).toHaveLength(1);
    await release(null);
    await expect.poll(() => page.textContent(".peek-reason")).toBe("This file could not be shown here.");
    expect(await page.$$("img")).toHaveLength(0);

    // The answer for a preview already left is never drawn over the next one.
    await emit(page, "peek-show", { ...show(4, "first.png"), scaled: true });
    await expect.poll(waiting).toHaveLength(1);
    await emit(page, "peek-show", { ...show(5, "second.png"), scaled: true });
    await expect.poll(waiting).toHaveLength(2);
    await release(made("made-one.png"));
    expect(await bodyText(page)).toBe("Loading…");
    await release(made("made-wide.png"));
    await page.waitForSelector("img.peek-picture");
    expect(await page.$eval("img.peek-picture", (i) => [(i as HTMLImageElement).naturalWidth, i.getAttribute("alt")])).toEqual([2, "second.png"]);

    // The picture comes as a file only: text in its place is not drawn.
    await emit(page, "peek-show", { ...show(6, "third.png"), scaled: true });
    await expect.poll(waiting).toHaveLength(1);
    await release(PNG);
    await expect.poll(() => page.textContent(".peek-reason")).toBe("This file could not be shown here.");

    // Changed since it was opened, or still changing then: what the process drew is not shown.
    await emit(page, "peek-show", { ...show(7, "growing.png"), scaled: true });
    await expect.poll(waiting).toHaveLength(1);
    await release({ changed: true });
    await expect.poll(() => page.textContent(".peek-reason")).toBe(
      "This file changed since it was opened here, so it is not shown. Open it to see it as it is now.",
    );
    expect(await page.$$("img")).toHaveLength(0);

    expect(read).toEqual([]);
    expect(await commands(page)).not.toContain("allow_preview");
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

  it("says a file refused by a limit is too large to preview, with the limit, in the person's language", async () => {
    const reasonOf = async (page: Page) => {
      await page.waitForSelector(".peek-reason");
      return page.textContent(".peek-reason");
    };
    // Refused by its header before the page is given it: the picture is never asked for.
    let page = await open(config());
    await emit(page, "peek-show", { ...show(1, "bomb.png"), too_large: { limit: "pixels", amount: 100 } });
    expect(await reasonOf(page)).toBe("This file is too large to preview: it has more than 100 million pixels.");
    expect(await commands(page)).not.toContain("allow_preview");
    expect(await page.$("img")).toBeNull();

    // The thumbnail's process ended at a limit; a document, or a part of it, over its limit.
    const part = { limit: "part", amount: 32 } as const;
    const cases = [
      ["peek_thumbnail", { limit: "time", amount: 10 }, "This file is too large to preview: drawing it takes more than 10 seconds of processor time."],
      ["peek_thumbnail", { limit: "memory", amount: 1024 }, "This file is too large to preview: showing it needs more than 1024 MiB of memory."],
      ["peek_thumbnail", { limit: "stalled", amount: 60 }, "This picture is not shown: drawing it made no progress for 60 seconds."],
      ["peek_thumbnail", { limit: "overdue", amount: 301 }, "This file is not shown: showing it went on for more than 301 seconds."],
      ["peek_thumbnail", { limit: "nonsense", amount: 1 }, "No preview for this kind of file."],
      ["peek_document", part, "This file is too large to preview: a part of it is larger than 32 MiB."],
      ["peek_document", { limit: "size", amount: 64 }, "This file is too large to preview: it is larger than 64 MiB."],
    ] as const;
    for (const [command, answer, text] of cases) {
      page = await open(config({ [command]: answer }));
      await emit(page, "peek-show", show(1, "long.docx"));
      expect(await reasonOf(page), answer.limit).toBe(text);
    }
    // A document over its limit that has a thumbnail shows it.
    page = await open(config({ peek_document: part, peek_thumbnail: PNG }));
    await emit(page, "peek-show", show(1, "long.docx"));
    await page.waitForSelector(".peek-thumbnail img");

    page = await open(config({}, { appInfo: appInfo({ language: "ja" }) }));
    await emit(page, "peek-show", { ...show(1, "bomb.png"), too_large: { limit: "pixels", amount: 100 } });
    expect(await reasonOf(page)).toBe("このファイルは大きすぎるためプレビューできません（100 メガピクセルを超える画像です）。");
    for (const [language, text] of [
      ["ja", "このファイルは大きすぎるためプレビューできません（32 MiB を超える部分があります）。"],
      ["ko", "이 파일은 너무 커서 미리 볼 수 없습니다(32MiB가 넘는 부분이 있습니다)."],
    ]) {
      page = await open(config({ peek_document: part }, { appInfo: appInfo({ language }) }));
      await emit(page, "peek-show", show(1, "sheet.xlsx"));
      expect(await reasonOf(page), language).toBe(text);
    }
  });

  it("tells the window how far each preview has come, and leaves the still-loading note to the window", async () => {
    const page = await open(config({}, { hold: ["peek_document"] }));
    await page.evaluate(() => ((window as any).__briskletMediaBase = "http://127.0.0.1:4321/0123abcd/"));
    const held: (() => Promise<void>)[] = [];
    await page.route("http://127.0.0.1:4321/**", async (route) => {
      const name = decodeURIComponent(route.request().url()).split("/").pop()!;
      if (name === "missing.png") return route.fulfill({ status: 404, body: "" });
      held.push(() => route.fulfill({ contentType: "image/png", body: PNG_BYTES }).catch(() => {}));
    });
    const states = async () =>
      (await calls(page)).filter((c) => c.command === "peek_state").map((c) => [(c.args as any).seq, (c.args as any).state]);

    // A document the program is still reading: waiting on the program, and the page draws no note
    // or button of its own, however long it waits.
    await emit(page, "peek-show", show(1, "slow.zip"));
    await expect.poll(states).toEqual([[1, "waiting"]]);
    // A picture: in the engine's hands until it has come and is decoded.
    await emit(page, "peek-show", show(2, "large.png"));
    await expect.poll(() => held.length).toBe(1);
    await expect.poll(states).toEqual([[1, "waiting"], [2, "loading"]]);
    await held[0]();
    await page.waitForSelector("img.peek-picture");
    await expect.poll(states).toContainEqual([2, "shown"]);
    for (const [seq, name, last] of [
      [3, "missing.png", "shown"],
      [4, "clip.webm", "playing"],
      [5, "song.mp3", "playing"],
      [6, "notes.txt", "shown"],
    ] as const) {
      await emit(page, "peek-show", show(seq, name));
      await expect.poll(states, { message: name }).toContainEqual([seq, last]);
      expect((await states()).filter(([s]) => s === seq), name).toEqual([[seq, "loading"], [seq, last]]);
    }
    await emit(page, "peek-show", { ...show(7, "bomb.png"), too_large: { limit: "pixels", amount: 100 } });
    await expect.poll(states).toContainEqual([7, "shown"]);
    expect((await states()).filter(([s]) => s === 7)).toEqual([[7, "shown"]]);
    expect(await page.$$(".peek-body button:not(.primary)")).toHaveLength(0);
    expect(await page.evaluate(() => document.body.innerText)).not.toContain("Still loading");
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
        // Lines of 79 "a", 262,143 bytes, and then "€" (three bytes) across the cut, and more after it.
        const bytes = new Uint8Array(262_143 + 3 + 1000).fill(0x61);
        for (let i = 79; i < 262_143; i += 80) bytes[i] = 0x0a;
        bytes.set([0xe2, 0x82, 0xac], 262_143);
        return new Response(bytes, { status: 206 });
      };
    });
    await emit(page, "peek-show", show(1, "huge.log"));
    await page.waitForSelector("pre.peek-text");
    const text = await page.textContent("pre.peek-text");
    expect(text!.length).toBe(262_144);
    expect(text!.endsWith("a\uFFFD")).toBe(true);
    expect(await page.$$(".peek-text-note")).toHaveLength(0);
    expect(await page.evaluate(() => (window as any).__ranges)).toEqual([
      ["asset://localhost/" + encodeURIComponent("/home/me/huge.log"), "bytes=0-262143"],
    ]);
  });

  /** A video whose media server never answers (a file replaced by a pipe), on the page's fake clock. */
  async function unansweredVideo(): Promise<Page> {
    const page = await open(config());
    await page.clock.install();
    await page.evaluate(() => ((window as any).__briskletMediaBase = "http://127.0.0.1:4321/0123abcd/"));
    await page.route("http://127.0.0.1:4321/**", () => {});
    await emit(page, "peek-show", show(1, "clip.webm"));
    await page.waitForSelector("video.peek-video");
    return page;
  }

  it("lets go of a player that gets none of its file and says the file could not be shown", async () => {
    const page = await unansweredVideo();
    await page.clock.runFor(10_000);
    expect(await page.$$("video")).toHaveLength(1);
    await page.clock.runFor(6_000);
    await page.waitForSelector(".peek-reason");
    expect(await page.textContent(".peek-reason")).toBe("This file could not be shown here.");
    expect(await page.$$("video, audio")).toHaveLength(0);
  });

  it("lets go of a player whose file trickles in without its sizes at the outer bound, and says it went on too long", async () => {
    const page = await unansweredVideo();
    // A little progress every 10 s keeps the stall bound away, but not the outer one.
    for (let second = 10; second < 120; second += 10) {
      await page.$eval("video", (v) => v.dispatchEvent(new Event("progress")));
      await page.clock.runFor(10_000);
      expect(await page.$$("video"), `${second} s`).toHaveLength(1);
    }
    await page.$eval("video", (v) => v.dispatchEvent(new Event("progress")));
    await page.clock.runFor(10_000);
    await page.waitForSelector(".peek-reason");
    expect(await page.textContent(".peek-reason")).toBe("This file is not shown: showing it went on for more than 120 seconds.");
    expect(await page.$$("video, audio")).toHaveLength(0);
  });

  it("says a text that changed since it was opened changed, and one it cannot read could not be shown", async () => {
    const reasonOf = async (page: Page) => {
      await page.waitForSelector(".peek-reason");
      return page.textContent(".peek-reason");
    };
    for (const [status, text] of [
      [403, "This file changed since it was opened here, so it is not shown. Open it to see it as it is now."],
      [500, "This file could not be shown here."],
    ] as const) {
      const page = await open(config());
      await page.evaluate((code) => {
        (window as any).fetch = async () => new Response("cannot be read", { status: code });
      }, status);
      await emit(page, "peek-show", show(1, "growing.log"));
      expect(await reasonOf(page), String(status)).toBe(text);
      expect(await page.$$(".peek-message button.primary")).toHaveLength(1);
    }
  });

  it("titles a disguised name as it is, reads UTF-16 and keeps a text's own overrides inside the text", async () => {
    for (const language of ["en", "ja", "ko"]) {
      const page = await open(config({}, { appInfo: appInfo({ language }) }));
      await page.evaluate(() => {
        (window as any).fetch = async () => {
          const text = "\uFEFFecho \u202Ethe words of this line run backwards\n日本語のテキスト · 한국어 텍스트\n";
          const bytes = new Uint8Array(text.length * 2);
          for (let i = 0; i < text.length; i++) bytes.set([text.charCodeAt(i) & 0xff, text.charCodeAt(i) >> 8], i * 2);
          return new Response(bytes, { status: 206 });
        };
      });
      await emit(page, "peek-show", show(1, "report\u202Efdp.sh"));
      await page.waitForSelector("pre.peek-text");
      expect(await page.textContent(".peek-title")).toBe("report[U+202E]fdp.sh");
      expect(await page.textContent("pre.peek-text")).toBe("echo \u202Ethe words of this line run backwards\n日本語のテキスト · 한국어 텍스트\n");
      expect(await page.$eval("pre.peek-text", (text) => getComputedStyle(text).unicodeBidi)).toBe("isolate");
      // The header reads in its own order: the name, then the buttons.
      const left = (selector: string) => page.$eval(selector, (e) => e.getBoundingClientRect().left);
      expect(await left(".peek-title")).toBeLessThan(await left(".peek-reveal"));
      expect(await left(".peek-reveal")).toBeLessThan(await left(".peek-open"));
      if (process.env.BRISKLET_SCREENSHOTS) await page.screenshot({ path: `${process.env.BRISKLET_SCREENSHOTS}/peek-disguised-${language}.png` });
    }
  });

  it("breaks up long lines and bounds a text of them, and says so in every language", async () => {
    // One word and then blanks, then tabs, and a minified one-line page: each one long line.
    const texts: Record<string, string> = {
      "blanks.txt": "word" + " ".repeat(262_140),
      "tabs.txt": "word" + "\t".repeat(262_140),
      "page.txt": "<p>" + "<b>x</b>".repeat(32_000) + "</p>",
    };
    const serve = (page: Page) =>
      page.evaluate((files) => {
        (window as any).fetch = async (url: string) => {
          const name = decodeURIComponent(url).split("/").pop()!;
          return new Response(new TextEncoder().encode(files[name]), { status: 206 });
        };
      }, texts);
    const page = await open(config());
    await serve(page);
    let seq = 0;
    for (const name of Object.keys(texts)) {
      await emit(page, "peek-show", show(++seq, name));
      await page.waitForFunction((n) => document.querySelector(".peek-title")?.textContent === n && document.querySelector("pre.peek-text"), name);
      const text = (await page.textContent("pre.peek-text"))!;
      expect(Math.max(...text.split("\n").map((l) => l.length)), name).toBe(1000);
      expect(text.length, name).toBeLessThanOrEqual(65_536);
      const joined = text.replaceAll("\n", "");
      expect(joined, name).toBe(texts[name].slice(0, joined.length));
      expect(await page.textContent(".peek-text-note"), name).toBe(
        "Long lines are broken up here, and a long text is shown only in part. Open the file to see all of it.",
      );
    }
    for (const [language, start] of [["ja", "長い行は"], ["ko", "긴 줄은"], ["zh-CN", "过长的行"]]) {
      const other = await open(config({}, { appInfo: appInfo({ language }) }));
      await serve(other);
      await emit(other, "peek-show", show(1, "blanks.txt"));
      await other.waitForSelector(".peek-text-note");
      expect(await other.textContent(".peek-text-note"), language).toMatch(new RegExp("^" + start));
    }
  }, 60_000);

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
    const noManager = { key: "error.disk.reveal_failed", params: { path: "/home/me/data.bin", name: "data.bin", detail: "no file manager; no folder opener" } };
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
    expect(await page.textContent(".peek-failure")).toBe("Could not show “data.bin” in the file manager. (no file manager; no folder opener)");
    // A call that works, and the next file, clear it.
    await page.click(".peek-open");
    await page.waitForSelector(".peek-failure[hidden]", { state: "attached" });
    await page.evaluate((error) => (window as any).__fake.failModule("search.files.reveal", error, true), noManager);
    await page.click(".peek-reveal");
    await page.waitForSelector(".peek-failure:not([hidden])");
    await emit(page, "peek-show", show(2, "other.bin"));
    await page.waitForSelector(".peek-failure[hidden]", { state: "attached" });
  });

  it("acts on a file the Disk pages showed through the disk module, by every Open, its failure said", async () => {
    const gone = { key: "error.disk.not_answering", params: { path: "/home/me/log.txt" } };
    const fromDisk = { ...show(1, "log.txt"), module: "disk.usage" };
    const page = await open(config({ peek_current: fromDisk }, { moduleFailures: { "disk.usage.open": { error: gone, once: true } } }));
    await page.waitForSelector(".peek-message, .peek-text", { state: "attached" });
    await page.click(".peek-open");
    await page.waitForSelector(".peek-failure:not([hidden])");
    expect(await page.textContent(".peek-failure")).toContain("/home/me/log.txt");
    await page.click(".peek-reveal");
    await page.keyboard.press("Enter");
    // A module the program does not act through is never called: the search answers instead.
    await emit(page, "peek-show", { ...show(2, "archive.zip"), module: "app.update" });
    await page.waitForSelector(".peek-message");
    await page.click(".peek-message button");
    const acted = (await calls(page)).filter((c) => c.command === "module_call" && ["open", "reveal"].includes(String(c.args.method)));
    expect(acted.map((c) => [c.args.id, c.args.method, (c.args.args as { path: string }).path])).toEqual([
      ["disk.usage", "open", "/home/me/log.txt"],
      ["disk.usage", "reveal", "/home/me/log.txt"],
      ["disk.usage", "open", "/home/me/log.txt"],
      ["search.files", "open", "/home/me/archive.zip"],
    ]);
  });

  it("follows the shell's language change though no other window wrote it, its failure line too", async () => {
    const gone = { key: "error.search.open_failed", params: { path: "/home/me/data.bin", detail: "No such file or directory (os error 2)" } };
    const page = await open(
      config({ peek_current: show(1, "data.bin") }, { moduleFailures: { "search.files.open": { error: gone, once: true } } }),
    );
    await page.waitForSelector(".peek-message");
    await page.click(".peek-open");
    await page.waitForSelector(".peek-failure:not([hidden])");
    expect(await page.textContent(".peek-failure")).toBe("Could not open it: The file or folder is not there. (No such file or directory)");
    await emit(page, "language-changed", "ja");
    await page.waitForFunction(() => document.documentElement.lang === "ja");
    expect(await page.textContent(".peek-open")).toBe("開く");
    expect(await page.textContent(".peek-failure")).toBe("開けませんでした: ファイルまたはフォルダーが見つかりません。");
    expect(await page.textContent(".peek-reason")).not.toMatch(/[A-Za-z]{3}/);
  });

  it("labels its buttons for this platform", async () => {
    const page = await open(config());
    expect(await page.textContent(".peek-open")).toBe("Open");
    expect(await page.textContent(".peek-reveal")).toBe("Show in file manager");
  });
});
