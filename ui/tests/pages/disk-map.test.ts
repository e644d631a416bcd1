// The Disk tab's map in headless Chromium: keys, clicks, the context menu, colouring and lit keys,
// resizing and the busy look.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { Tile } from "../../src/views/disk/types";
import { diskCalls, diskConfig, waitForResults } from "./disk-harness";
import { browserSessions, type ContextOptions, type ModuleAnswer } from "./harness";

const sessions = browserSessions();

// A folder frame with two files, a file beside it, an others tile and one without coordinates.
const TILES: Tile[] = [
  { i: 3, k: "dir", n: "Photos", s: 400, c: 2, d: 0, p: null, x: 0, y: 0, w: 400, h: 300, g: "media", o: 2 },
  { i: 11, k: "file", n: "a.jpg", s: 200, c: 1, d: 1, p: 0, x: 2, y: 16, w: 198, h: 282, g: "media", t: "image" },
  { i: 12, k: "file", n: "b.jpg", s: 200, c: 1, d: 1, p: 0, x: 200, y: 16, w: 198, h: 282, g: "media", t: "image" },
  { i: 13, k: "file", n: "c.mp4", s: 300, c: 1, d: 0, p: null, x: 400, y: 0, w: 300, h: 300, g: "media", t: "video" },
  { i: null, k: "others", n: "", s: 90, c: 40, d: 0, p: null, x: 700, y: 0, w: 100, h: 300, g: "other" },
  { i: 14, k: "file", n: "lost", s: 1, c: 1, d: 0, p: null, x: null, y: 0, w: 1, h: 1, g: "other", t: "image" },
];
const TREEMAP = {
  tiles: TILES,
  places: [{ key: "media", size: 900 }, { key: "other", size: 91 }],
  types: [{ key: "image", size: 401 }, { key: "video", size: 300 }, { key: "small", size: 90 }],
};

function treemapAnswer(changes: Partial<ModuleAnswer> = {}): ModuleAnswer {
  return { id: "disk.usage", method: "treemap", value: TREEMAP, ...changes };
}

async function openMap(answers: ModuleAnswer[] = [treemapAnswer()], options: ContextOptions = {}, scripts: string[] = []): Promise<Page> {
  const { page } = await sessions.open(diskConfig({ state: "done", photos: 40 }, { mode: "pro", moduleAnswers: answers, scripts }), {
    width: 1000,
    height: 900,
    ...options,
  });
  await waitForResults(page);
  await page.waitForSelector(".map-status");
  await page.waitForFunction(() => (window as any).__fake.moduleCalls("disk.usage").some((c: any) => c.method === "treemap"));
  await page.waitForFunction(() => document.querySelector(".map-status")?.textContent?.startsWith("Click a tile"));
  // A scroll bar that comes with the results narrows the map once; let that answer arrive.
  await page.waitForTimeout(400);
  return page;
}

function treemapCount(page: Page): Promise<number> {
  return page.evaluate(() => (window as any).__fake.moduleCalls("disk.usage").filter((c: any) => c.method === "treemap").length);
}

async function waitForTreemaps(page: Page, count: number): Promise<void> {
  await page.waitForFunction(
    (n) => (window as any).__fake.moduleCalls("disk.usage").filter((c: any) => c.method === "treemap").length >= n,
    count,
  );
}

async function calls(page: Page, method: string): Promise<unknown[]> {
  return (await diskCalls(page)).filter((c) => c.method === method).map((c) => c.args);
}

/** Clicks a point of the map, in map pixels. */
async function clickMap(page: Page, x: number, y: number, options: { button?: "right"; clickCount?: number } = {}): Promise<void> {
  const box = (await page.$eval(".map-overlay", (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.left, y: r.top };
  }))!;
  await page.mouse.click(box.x + x, box.y + y, options);
}

const statusName = (page: Page) => page.textContent(".status-name");

// Every test here drives a page through several answers; a loaded machine needs the room.
describe("map", { timeout: 60000 }, () => {
  it("moves the selection with the arrow keys, opens with Enter and goes up with Backspace and Escape", async () => {
    const page = await openMap();
    await page.focus(".map-area");
    const steps: [string, string][] = [
      ["ArrowRight", "Photos"],
      ["ArrowRight", "c.mp4"],
      ["ArrowRight", "Smaller items"],
      ["ArrowLeft", "c.mp4"],
      ["ArrowLeft", "Photos"],
    ];
    for (const [key, name] of steps) {
      await page.keyboard.press(key);
      expect([key, await statusName(page)]).toEqual([key, name]);
    }
    expect(await calls(page, "node")).toContainEqual({ node: 13 });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".map-crumbs")?.textContent?.includes("›"));
    expect(await calls(page, "treemap")).toContainEqual(expect.objectContaining({ node: 3 }));
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector(".map-crumbs")?.textContent?.includes("›"));
    expect((await calls(page, "treemap")).at(-1)).toEqual(expect.objectContaining({ node: 0 }));
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("map-area");

    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".map-status")?.textContent?.startsWith("Click a tile"));
  });

  it("opens a folder on a second click within 350 ms or a click on its title band", async () => {
    const page = await openMap();
    const before = await treemapCount(page);
    await clickMap(page, 100, 100);
    await page.waitForFunction(() => document.querySelector(".status-name")?.textContent === "a.jpg");
    await page.waitForTimeout(400);
    await clickMap(page, 100, 100);
    await clickMap(page, 500, 100, { clickCount: 1 });
    await clickMap(page, 500, 100, { clickCount: 2 });
    // A file opens the folder it lies in: here the one shown, so nothing new is asked.
    await page.waitForTimeout(200);
    expect(await treemapCount(page)).toBe(before);
    await clickMap(page, 120, 100, { clickCount: 2 });
    await waitForTreemaps(page, before + 1);
    expect((await calls(page, "treemap")).at(-1)).toEqual(expect.objectContaining({ node: 3 }));
    await page.keyboard.press("Backspace");
    await waitForTreemaps(page, before + 2);
    expect((await calls(page, "treemap")).at(-1)).toEqual(expect.objectContaining({ node: 0 }));
    await clickMap(page, 300, 6);
    await waitForTreemaps(page, before + 3);
    expect((await calls(page, "treemap")).at(-1)).toEqual(expect.objectContaining({ node: 3 }));
  });

  it("offers the node actions in the context menu and copies the path", async () => {
    const page = await openMap();
    await clickMap(page, 500, 100, { button: "right" });
    await page.waitForSelector(".ctx-menu");
    expect(await page.$$eval(".ctx-menu [role=menuitem] span", (all) => all.map((s) => s.textContent))).toEqual([
      "Open",
      "Preview",
      "Show in file manager",
      "Copy path",
      "Move to Trash",
    ]);
    await page.click(".ctx-menu [role=menuitem]:nth-child(4)");
    await page.waitForFunction(() => (window as any).__fake.moduleCalls("disk.usage").some((c: any) => c.method === "path"));
    const path = (await page.evaluate(() => navigator.clipboard.readText())) as string;
    expect(path.startsWith("C:\\")).toBe(true);

    await clickMap(page, 300, 100, { button: "right" });
    await page.waitForSelector(".ctx-menu");
    expect((await page.$$eval(".ctx-menu [role=menuitem] span", (all) => all.map((s) => s.textContent)))[0]).toBe("Open");
    await page.keyboard.press("Escape");
    await clickMap(page, 60, 8, { button: "right" });
    await page.waitForSelector(".ctx-menu");
    expect((await page.$$eval(".ctx-menu [role=menuitem] span", (all) => all.map((s) => s.textContent)))[0]).toBe("Zoom in");
  });

  it("opens coloured by kind when that was stored, and lights and pins legend keys", async () => {
    const stored = `localStorage.setItem("brisklet.map.colourBy", "type");`;
    const page = await openMap([treemapAnswer()], {}, [stored]);
    expect(await page.getAttribute('.map-switch [data-colour="type"]', "aria-checked")).toBe("true");
    expect(await page.$$eval(".legend-key", (all) => all.map((k) => (k as HTMLElement).dataset.key))).toEqual(["image", "video", "small"]);
    await page.hover('.legend-key[data-key="image"]');
    // Two image tiles are drawn; the one without coordinates holds the rest of the bytes.
    expect(await page.textContent(".map-lit-line")).toBe("2 tiles lit, 400 B");
    await page.hover('.legend-key[data-key="video"]');
    expect(await page.getAttribute(".map-area", "data-lit")).toBe("video");
    await page.click('.legend-key[data-key="video"]');
    await page.mouse.move(5, 5);
    expect(await page.getAttribute(".map-area", "data-lit")).toBe("video");
    await page.click('.legend-key[data-key="video"]');
    await page.mouse.move(5, 5);
    expect(await page.getAttribute(".map-area", "data-lit")).toBe("");
    expect(await page.textContent(".map-lit-line")).toBe("Point at a legend entry to light its tiles; click it to keep it lit.");
    await page.click('.map-switch [data-colour="place"]');
    expect(await page.evaluate(() => localStorage.getItem("brisklet.map.colourBy"))).toBe("place");
  });

  it("asks again only once a resize has settled and changed the size by more than 2 pixels", async () => {
    const page = await openMap();
    const before = await treemapCount(page);
    // Four quick changes of the map's width inside the page, then the calls counted at once.
    const during = await page.evaluate(async () => {
      const section = document.querySelector<HTMLElement>(".map-section")!;
      for (const width of [900, 880, 860, 840]) {
        section.style.width = `${width}px`;
        await new Promise((done) => setTimeout(done, 40));
      }
      return (window as any).__fake.moduleCalls("disk.usage").filter((c: any) => c.method === "treemap").length;
    });
    expect(during).toBe(before);
    await waitForTreemaps(page, before + 1);
    expect((await calls(page, "treemap")).at(-1)).toEqual(expect.objectContaining({ width: 840 }));
    await page.evaluate(() => {
      document.querySelector<HTMLElement>(".map-section")!.style.width = "842px";
    });
    await page.waitForTimeout(600);
    expect(await treemapCount(page)).toBe(before + 1);
  });

  it("looks busy when an answer takes longer than 160 ms", async () => {
    const page = await openMap([treemapAnswer(), treemapAnswer({ args: { node: 3 }, delay: 900 })]);
    expect(await page.$(".map-area.busy")).toBeNull();
    await clickMap(page, 300, 6);
    await page.waitForSelector(".map-area.busy");
    await page.waitForSelector(".map-area:not(.busy)");
  });

  it("zooms with an animation, and without one when reduced motion is asked for", async () => {
    // Counts the animations the page starts.
    const counter = `{ const animate = Element.prototype.animate;
      Element.prototype.animate = function (...args) { window.__animations = (window.__animations || 0) + 1; return animate.apply(this, args); }; }`;
    for (const reducedMotion of ["no-preference", "reduce"] as const) {
      const session = await sessions.get({ width: 1000, height: 900 });
      await session.page.emulateMedia({ reducedMotion });
      const page = await openMap([treemapAnswer()], {}, [counter]);
      const before = await treemapCount(page);
      await clickMap(page, 300, 6);
      await waitForTreemaps(page, before + 1);
      await page.waitForFunction(() => document.querySelector(".map-crumbs")?.textContent?.includes("›"));
      const animations = await page.evaluate(() => (window as any).__animations ?? 0);
      expect([reducedMotion, animations > 0]).toEqual([reducedMotion, reducedMotion === "no-preference"]);
      await session.page.emulateMedia({ reducedMotion: "no-preference" });
    }
  });

  it("shows a file of the largest-files list in its folder on the map", async () => {
    const { page } = await sessions.open(diskConfig({ state: "done", photos: 40 }), { width: 1000, height: 900 });
    await waitForResults(page);
    await page.click('[data-section="large"]');
    const file = await page.$$eval(".file-row", (rows) => {
      const row = rows.find((r) => r.querySelector(".file-name")?.textContent === "debian-12.5.0-amd64-DVD-1.iso")!;
      return Number((row as HTMLElement).dataset.node);
    });
    await page.click(`.file-row[data-node="${file}"] .show-in-map`);
    await page.waitForFunction(() => document.querySelector(".status-name")?.textContent === "debian-12.5.0-amd64-DVD-1.iso");
    expect(await page.getAttribute('[data-section="map"]', "aria-selected")).toBe("true");
    expect(await page.textContent(".map-crumbs")).toBe("C:\\ › Users › ann › Downloads");
  });
});
