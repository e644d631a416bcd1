// The Disk tab's map in headless Chromium: keys, clicks, the context menu, colouring and lit keys,
// resizing and the busy look. Once a map is shown its clock stands still unless a test moves it.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { BUSY_AFTER_MS, mapSize, RESIZE_SETTLE_MS, SECOND_CLICK_MS } from "../../src/views/disk/map-model";
import type { Tile } from "../../src/views/disk/types";
import { diskCalls, diskConfig, waitForResults } from "./disk-harness";
import { browserSessions, pauseClock, type ModuleAnswer } from "./harness";

const MAP_VIEW = { width: 1000, height: 900, clock: true };
const sessions = browserSessions(MAP_VIEW);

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

async function openMap(answers: ModuleAnswer[] = [treemapAnswer()], scripts: string[] = []): Promise<Page> {
  const { page } = await sessions.open(diskConfig({ state: "done", photos: 40 }, { mode: "pro", moduleAnswers: answers, scripts }), MAP_VIEW);
  await waitForResults(page);
  await page.waitForSelector(".map-status");
  await page.waitForFunction(() => (window as any).__fake.moduleCalls("disk.usage").some((c: any) => c.method === "treemap"));
  await page.waitForFunction(() => document.querySelector(".map-status")?.textContent?.startsWith("Click a tile"));
  await pauseClock(page);
  await settle(page);
  return page;
}

/**
 * Moves the clock on by the resize wait until the map was last asked at the size its area has
 * now: a scroll bar that comes with the results narrows the map once.
 */
async function settle(page: Page): Promise<void> {
  await expect
    .poll(
      async () => {
        await page.clock.runFor(RESIZE_SETTLE_MS);
        const seen = await page.evaluate(() => {
          const area = document.querySelector(".map-area")!;
          const asked = (window as any).__fake.moduleCalls("disk.usage").filter((c: any) => c.method === "treemap").at(-1).args;
          return { asked: { width: asked.width, height: asked.height }, width: area.clientWidth, top: area.getBoundingClientRect().top + window.scrollY, windowHeight: window.innerHeight };
        });
        const wanted = mapSize(seen.width, seen.top, seen.windowHeight);
        return seen.asked.width === wanted.width && seen.asked.height === wanted.height;
      },
      { interval: 50 },
    )
    .toBe(true);
}

/** Gives the map section a width and waits until the map's own resize observer has seen it. */
function resizeMap(page: Page, width: number): Promise<void> {
  return page.evaluate(
    (w) =>
      new Promise<void>((done) => {
        document.querySelector<HTMLElement>(".map-section")!.style.width = `${w}px`;
        // Observers are told in the order they were made: the map's comes first.
        const seen = new ResizeObserver(() => {
          seen.disconnect();
          done();
        });
        seen.observe(document.querySelector(".map-area")!);
      }),
    width,
  );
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
describe("map", { timeout: 120000 }, () => {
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

  it("names in its tip the tile the keyboard selected, not the one the pointer rests on", async () => {
    const page = await openMap();
    const box = await page.$eval(".map-overlay", (c) => {
      const r = c.getBoundingClientRect();
      return { x: r.left, y: r.top };
    });
    // The pointer rests on c.mp4; its tip names it.
    await page.mouse.move(box.x + 550, box.y + 150);
    const tip = () => page.evaluate(() => {
      const shown = document.querySelector<HTMLElement>(".map-tip");
      return shown && !shown.hidden ? shown.querySelector(".tip-name")?.textContent ?? "" : null;
    });
    await expect.poll(tip).toBe("c.mp4");
    await page.focus(".map-area");
    for (const [key, name] of [["ArrowRight", "Photos"], ["ArrowRight", "c.mp4"], ["ArrowRight", "Smaller items"]]) {
      await page.keyboard.press(key);
      expect([key, await tip()]).toEqual([key, name]);
    }
    // Its place follows the tile: beside the small-items tile, right of the map's middle.
    const left = await page.$eval(".map-tip", (t) => t.getBoundingClientRect().left);
    expect(left).toBeGreaterThan(box.x + 400);
    await page.keyboard.press("Escape");
    expect(await tip()).toBeNull();
    // The pointer takes the tip back when it moves.
    await page.mouse.move(box.x + 100, box.y + 150);
    await expect.poll(tip).toBe("a.jpg");
  });

  it("opens a folder on a second click within 350 ms or a click on its title band", async () => {
    const page = await openMap();
    const before = await treemapCount(page);
    // Opening a folder asks for its ring at once, in the click's own turn.
    const opened = async () => (await calls(page, "sunburst")).length;
    const openedBefore = await opened();
    await clickMap(page, 100, 100);
    await page.waitForFunction(() => document.querySelector(".status-name")?.textContent === "a.jpg");
    await page.clock.runFor(SECOND_CLICK_MS + 1);
    await clickMap(page, 100, 100);
    await clickMap(page, 500, 100, { clickCount: 1 });
    await clickMap(page, 500, 100, { clickCount: 2 });
    // A file opens the folder it lies in: here the one shown, so nothing new is asked.
    expect([await treemapCount(page), await opened()]).toEqual([before, openedBefore]);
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

  it("shows one lit row in the menu and no tile's tip under it", async () => {
    const page = await openMap();
    const box = (await page.$eval(".map-overlay", (c) => c.getBoundingClientRect().toJSON())) as { x: number; y: number };
    await page.mouse.move(box.x + 500, box.y + 100);
    await page.waitForSelector(".map-tip:not([hidden])");
    await clickMap(page, 500, 100, { button: "right" });
    await page.waitForSelector(".ctx-menu");
    const lit = () =>
      page.$$eval(".ctx-menu [role=menuitem]", (all) =>
        all.filter((b) => getComputedStyle(b).backgroundColor !== "rgba(0, 0, 0, 0)").map((b) => b.textContent),
      );
    expect(await lit()).toEqual(["Open"]);
    expect(await page.$eval(".map-tip", (tip) => (tip as HTMLElement).hidden)).toBe(true);
    await page.hover(".ctx-menu [role=menuitem]:nth-child(3)");
    expect(await lit()).toEqual(["Show in file manager"]);
    // The arrows go on from the pointer's row.
    await page.keyboard.press("ArrowDown");
    expect(await lit()).toEqual(["Copy path"]);
    // Over the map beside the menu, another tile gives no tip while the menu is open.
    await page.mouse.move(box.x + 100, box.y + 100);
    await page.mouse.move(box.x + 110, box.y + 110);
    expect(await page.$eval(".map-tip", (tip) => (tip as HTMLElement).hidden)).toBe(true);
    await page.keyboard.press("Escape");
    await page.mouse.move(box.x + 100, box.y + 120);
    await page.waitForSelector(".map-tip:not([hidden])");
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
    // As in the program's engine, the clipboard takes a text only while the page handles the click
    // or key that asked for it, not after an answer it waited for.
    await page.evaluate(() => {
      const write = navigator.clipboard.writeText.bind(navigator.clipboard);
      (window as any).__writeAnyTime = write;
      navigator.clipboard.writeText = (text: string) => {
        const during = (window as any).event as Event | undefined;
        if (during?.type === "click" || during?.type === "keydown") return write(text);
        return Promise.reject(new DOMException("Not allowed", "NotAllowedError"));
      };
    });
    await page.waitForFunction(() => (window as any).__fake.moduleCalls("disk.usage").some((c: any) => c.method === "path"));
    await page.click(".ctx-menu [role=menuitem]:nth-child(4)");
    await page.waitForFunction(() => navigator.clipboard.readText().then((text) => text !== ""));
    const path = (await page.evaluate(() => navigator.clipboard.readText())) as string;
    expect(path.startsWith("C:\\")).toBe(true);
    expect(await page.$(".toast-error")).toBeNull();
    // The keyboard's way to the same item copies the same path.
    await page.evaluate(() => (window as any).__writeAnyTime(""));
    await page.focus(".map-area");
    await page.keyboard.press("Shift+F10");
    await page.waitForSelector(".ctx-menu");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Copy path");
    await page.keyboard.press("Enter");
    await page.waitForFunction((want) => navigator.clipboard.readText().then((text) => text === want), path);
    expect(await page.$(".toast-error")).toBeNull();
    // Preview clicked in that menu: it takes the focus, and the map has it again once it closes.
    await page.evaluate(() => ((window as any).__fake.state.answers.peek_open = null));
    await clickMap(page, 500, 100, { button: "right" });
    await page.click(".ctx-menu [role=menuitem]:nth-child(2)");
    await page.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.command === "peek_open"));
    expect((await page.evaluate(() => (window as any).__fake.calls.filter((c: any) => c.command === "peek_open")))[0].args.keyboard).toBe(true);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.evaluate(() => (window as any).__fake.emit("peek-closed", null));
    await page.waitForFunction(() => document.activeElement?.classList.contains("map-area"));

    await clickMap(page, 300, 100, { button: "right" });
    await page.waitForSelector(".ctx-menu");
    expect((await page.$$eval(".ctx-menu [role=menuitem] span", (all) => all.map((s) => s.textContent)))[0]).toBe("Open");
    await page.keyboard.press("Escape");
    await clickMap(page, 60, 8, { button: "right" });
    await page.waitForSelector(".ctx-menu");
    expect((await page.$$eval(".ctx-menu [role=menuitem] span", (all) => all.map((s) => s.textContent)))[0]).toBe("Zoom in");
  });

  it("offers neither Open nor Preview for the NTFS volume's own files, by pointer or keyboard", async () => {
    const tiles = TILES.map((tile) => (tile.i === 13 ? { ...tile, n: "$LogFile", sys: "ntfs", t: undefined } : tile));
    const record = { id: 13, name: "$LogFile", kind: "file", path: "C:\\$LogFile", size: 300, items: 1, modified: 1717000000, protected: true, type: null, system: "ntfs" };
    const page = await openMap([treemapAnswer({ value: { ...TREEMAP, tiles } }), { id: "disk.usage", method: "node", args: { node: 13 }, value: record }]);
    const labels = () => page.$$eval(".ctx-menu [role=menuitem] span", (all) => all.map((s) => s.textContent));
    await clickMap(page, 500, 100, { button: "right" });
    await page.waitForSelector(".ctx-menu");
    expect(await labels()).toEqual(["Copy path"]);
    expect(await page.$$eval(".status-actions button", (all) => all.map((b) => b.textContent))).toEqual([]);
    await page.keyboard.press("Escape");

    // The context-menu key gives the selected tile's menu; Space previews no such file.
    await page.focus(".map-area");
    await page.keyboard.press("Shift+F10");
    await page.waitForSelector(".ctx-menu");
    expect(await labels()).toEqual(["Copy path"]);
    await page.keyboard.press("Escape");
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("map-area");
    await page.keyboard.press(" ");
    await page.keyboard.press("ArrowLeft");
    expect(await statusName(page)).toBe("Photos");
    await page.keyboard.press("ContextMenu");
    await page.waitForSelector(".ctx-menu");
    expect((await labels())[0]).toBe("Zoom in");
    expect(await calls(page, "preview")).toEqual([]);
    expect(await page.evaluate(() => (window as any).__fake.commands().filter((c: string) => c === "peek_open"))).toEqual([]);
  });

  it("opens coloured by kind when that was stored, and lights and pins legend keys", async () => {
    const stored = `localStorage.setItem("brisklet.map.colourBy", "type");`;
    const page = await openMap([treemapAnswer()], [stored]);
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
    const widthsAsked = async () => (await calls(page, "treemap")).slice(before).map((args) => (args as { width: number }).width);
    // Four changes of the map's width, each sooner after the one before than the resize wait.
    for (const width of [900, 880, 860, 840]) {
      await resizeMap(page, width);
      await page.clock.runFor(RESIZE_SETTLE_MS - 1);
    }
    expect(await widthsAsked()).toEqual([]);
    await page.clock.runFor(1);
    expect(await widthsAsked()).toEqual([840]);
    await resizeMap(page, 842);
    await page.clock.runFor(3 * RESIZE_SETTLE_MS);
    // A change of more than 2 pixels is asked for, and nothing came before it.
    await resizeMap(page, 837);
    await page.clock.runFor(RESIZE_SETTLE_MS);
    expect(await widthsAsked()).toEqual([840, 837]);
  });

  it("looks busy when an answer takes longer than 160 ms", async () => {
    const slow = 5 * BUSY_AFTER_MS;
    const page = await openMap([treemapAnswer(), treemapAnswer({ args: { node: 3 }, delay: slow })]);
    const before = await treemapCount(page);
    expect(await page.$(".map-area.busy")).toBeNull();
    await clickMap(page, 300, 6);
    await waitForTreemaps(page, before + 1);
    await page.clock.runFor(BUSY_AFTER_MS - 1);
    expect(await page.$(".map-area.busy")).toBeNull();
    await page.clock.runFor(1);
    expect(await page.$(".map-area.busy")).not.toBeNull();
    await page.clock.runFor(slow);
    await page.waitForSelector(".map-area:not(.busy)");
    expect(await page.textContent(".map-crumbs")).toContain("›");
  });

  it("zooms with an animation, and without one when reduced motion is asked for", async () => {
    // Counts the animations the page starts.
    const counter = `{ const animate = Element.prototype.animate;
      Element.prototype.animate = function (...args) { window.__animations = (window.__animations || 0) + 1; return animate.apply(this, args); }; }`;
    for (const reducedMotion of ["no-preference", "reduce"] as const) {
      const session = await sessions.get(MAP_VIEW);
      await session.page.emulateMedia({ reducedMotion });
      const page = await openMap([treemapAnswer()], [counter]);
      const before = await treemapCount(page);
      await clickMap(page, 300, 6);
      await waitForTreemaps(page, before + 1);
      await page.waitForFunction(() => document.querySelector(".map-crumbs")?.textContent?.includes("›"));
      const animations = await page.evaluate(() => (window as any).__animations ?? 0);
      expect([reducedMotion, animations > 0]).toEqual([reducedMotion, reducedMotion === "no-preference"]);
      await session.page.emulateMedia({ reducedMotion: "no-preference" });
    }
  });

  it("draws its tiles' words again in a language set by another window", async () => {
    const recorder = `{ const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) { (window.__drawn ??= []).push(String(text)); return fill.call(this, text, ...rest); }; }`;
    const page = await openMap([treemapAnswer()], [recorder]);
    const drawn = () => page.evaluate(() => ((window as any).__drawn ?? []) as string[]);
    expect(await drawn()).toContain("Smaller items");
    await page.evaluate(() => {
      (window as any).__drawn = [];
      return (window as any).__brisklet.invoke("set_language", { language: "ko" });
    });
    await page.waitForFunction(() => document.documentElement.lang === "ko");
    const korean = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../locales/ko.json"), "utf8")) as Record<string, string>;
    await page.waitForFunction((want) => (window as any).__drawn?.includes(want), korean["disk.others"]);
    expect(await drawn()).not.toContain("Smaller items");
    expect(await page.textContent(".map-section")).toContain(korean["map.colour_by"]);
  });

  it("shows a file of the largest-files list in its folder on the map", async () => {
    const { page } = await sessions.open(diskConfig({ state: "done", photos: 40 }), MAP_VIEW);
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
