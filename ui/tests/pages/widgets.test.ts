// The context menu and the information bubble in a real browser, and the pages other than the
// main one.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { build, type Rollup } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BUBBLE_CHECK_MS } from "../../src/main/widgets";
import { appInfo, fakeConfig, launchChromium, pauseClock, PageSessions } from "./harness";

const here = import.meta.dirname;
let browser: Browser;
const sessions = new PageSessions(() => browser);
let widgetsScript: string;

async function bundleWidgets(): Promise<string> {
  const output = (await build({
    configFile: false,
    logLevel: "silent",
    resolve: { alias: { "@locales": resolve(here, "../../locales") } },
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(here, "widgets-entry.ts"), formats: ["iife"], name: "widgets" },
    },
  })) as Rollup.RollupOutput[];
  return output[0].output[0].code;
}

beforeAll(async () => {
  [browser, widgetsScript] = await Promise.all([launchChromium(), bundleWidgets()]);
  // The page is opened here, so that no test's own time includes starting a renderer.
  await sessions.get({ width: 800, height: 600 });
});
afterAll(async () => {
  await sessions.closeAll();
  await browser?.close();
});

async function blankPage(width = 800, height = 600, clock = false): Promise<Page> {
  const { page } = await sessions.get({ width, height, ...(clock ? { clock } : {}) });
  await page.goto("about:blank");
  const styles = ["../../src/styles/palette.css", "../../src/menu/menu.css", "../../src/styles/main.css"]
    .map((file) => readFileSync(resolve(here, file), "utf8").replace(/@import[^;]*;/g, ""))
    .join("\n");
  await page.setContent(`<!doctype html><style>${styles}</style><body></body>`);
  await page.addScriptTag({ content: widgetsScript });
  return page;
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function menuBox(page: Page): Promise<Box> {
  return page.$eval(".ctx-menu", (m) => {
    const r = m.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
}

async function openMenu(page: Page, x: number, y: number): Promise<void> {
  await page.evaluate(
    ([px, py]) => {
      const w = window as any;
      w.ran = [];
      w.closes = 0;
      const items = ["Open", "Reveal", "Copy path"].map((label, i) => ({
        label,
        hint: i === 2 ? "Ctrl+C" : undefined,
        run: () => w.ran.push(label),
      }));
      w.widgets.openContextMenu(px, py, items, () => (w.closes += 1));
    },
    [x, y],
  );
}

describe("context menu", () => {
  it("opens at the point, focused on its first item", async () => {
    const page = await blankPage();
    await openMenu(page, 100, 120);
    const box = await menuBox(page);
    expect([box.left, box.top]).toEqual([100, 120]);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Open");
    expect(await page.textContent(".ctx-menu kbd")).toBe("Ctrl+C");
    expect(await page.getAttribute(".ctx-menu", "role")).toBe("menu");
  });

  it("stays inside the viewport at the bottom-right corner", async () => {
    const page = await blankPage(800, 600);
    await openMenu(page, 799, 599);
    const box = await menuBox(page);
    expect(box.right).toBeLessThanOrEqual(800 - 4);
    expect(box.bottom).toBeLessThanOrEqual(599.5);
    expect(box.left).toBeLessThan(799);
    expect(box.top).toBeLessThan(599);
    expect(box.top).toBeGreaterThanOrEqual(4);
  });

  it("moves the focus with the arrow keys, runs an item and closes once", async () => {
    const page = await blankPage();
    await openMenu(page, 10, 10);
    await page.keyboard.press("ArrowUp");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toMatch(/^Copy path/);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Reveal");
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => [(window as any).ran, (window as any).closes])).toEqual([["Reveal"], 1]);
    expect(await page.$$(".ctx-menu")).toHaveLength(0);
  });

  it.each(["Escape", "outside"])("closes on %s without running anything", async (how) => {
    const page = await blankPage();
    await openMenu(page, 50, 50);
    if (how === "Escape") await page.keyboard.press("Escape");
    else await page.mouse.click(700, 500);
    expect(await page.$$(".ctx-menu")).toHaveLength(0);
    expect(await page.evaluate(() => [(window as any).ran, (window as any).closes])).toEqual([[], 1]);
  });

  it("closes the open menu when another opens", async () => {
    const page = await blankPage();
    await openMenu(page, 50, 50);
    await openMenu(page, 200, 200);
    expect(await page.$$(".ctx-menu")).toHaveLength(1);
  });
});

describe("information bubble", () => {
  it("shows its text under the button, as text, and hides when the button goes", async () => {
    const page = await blankPage(800, 600, true);
    await page.evaluate(() => {
      const button = (window as any).widgets.infoButton("<i>Reads</i> only");
      button.style.cssText = "position:fixed;left:2px;top:40px";
      document.body.append(button);
    });
    await page.hover("button.info");
    const bubble = "#info-bubble";
    expect(await page.textContent(bubble)).toBe("<i>Reads</i> only");
    expect(await page.getAttribute("button.info", "aria-label")).toBe("<i>Reads</i> only");
    const place = await page.$eval(bubble, (b) => b.getBoundingClientRect().toJSON());
    expect(place.left).toBeGreaterThanOrEqual(8);
    expect(place.top).toBeGreaterThan(40);
    await pauseClock(page);
    await page.evaluate(() => document.querySelector("button.info")!.remove());
    await page.clock.runFor(BUBBLE_CHECK_MS);
    expect(await page.isHidden(bubble)).toBe(true);
  });
});

describe("other pages", () => {
  it.each(["/quick.html", "/peek.html"])("%s takes the theme, platform and language", async (path) => {
    const config = fakeConfig({ appInfo: appInfo({ language: "ja" }) });
    const { page, problems } = await sessions.open(config, { colorScheme: "dark" }, path);
    await page.waitForFunction(() => document.documentElement.lang === "ja");
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).not.toBe("rgb(246, 241, 232)");
    expect(problems.errors).toEqual([]);
  });

  it("gives the break screen the language of its address", async () => {
    const { page, problems } = await sessions.open(fakeConfig(), {}, "/break.html?lang=ko-KR");
    await page.waitForFunction(() => document.documentElement.lang === "ko");
    expect(problems.errors).toEqual([]);
    expect(await page.evaluate(() => (window as any).__fake.commands())).toEqual([]);
  });
});
