// The break page against the fake shell, on Playwright's clock: the card, the screen, the
// countdown, skipping, finishing once, and the ling drawn from form files served by routing.
import type { Page, Route } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { browserSessions, calls, fakeConfig, type FakeConfig, type PageSession } from "./harness";

const sessions = browserSessions({ width: 1280, height: 800 });
let session: PageSession;
let clockTime = new Date("2026-03-02T10:00:00Z").getTime();

beforeAll(async () => {
  session = await sessions.get({ width: 1280, height: 800 });
  await session.page.clock.install({ time: clockTime });
});

// A small form: 4 walk frames, a 3-frame stop, and sit, lie and sleep, each frame a WebP picture
// made by the browser itself.
const FORM = {
  fps: 20,
  width: 40,
  height: 30,
  walk: { frames: 4, speed_px_per_second: 400, start_from_stand: 1 },
  stop: { frames: 3, enter_after_walk_frame: 2, advance_px: [2, 1, 0.5] },
  sit: { frames: 2, fps: 10 },
  lie: { frames: 2, fps: 10 },
  sleep: { frames: 2, fps: 5 },
};

let webp: Buffer;
const requested: string[] = [];

async function serveForm(page: Page, formId: string, manifest: unknown = FORM): Promise<void> {
  if (!webp) {
    const dataUrl = await page.evaluate(() => {
      const c = document.createElement("canvas");
      c.width = 40;
      c.height = 30;
      const g = c.getContext("2d")!;
      g.fillStyle = "#e08a3c";
      g.fillRect(4, 4, 32, 22);
      return c.toDataURL("image/webp");
    });
    webp = Buffer.from(dataUrl.split(",")[1], "base64");
  }
  await page.unrouteAll();
  await page.route("http://ling.localhost/**", (route: Route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    requested.push(path);
    const headers = { "Access-Control-Allow-Origin": "*" };
    if (path === `/${formId}/form.json`)
      return route.fulfill({ status: 200, headers, contentType: "application/json", body: JSON.stringify(manifest) });
    if (path.startsWith(`/${formId}/`)) return route.fulfill({ status: 200, headers, contentType: "image/webp", body: webp });
    return route.fulfill({ status: 404, headers });
  });
}

function config(changes: Partial<FakeConfig> = {}): FakeConfig {
  return fakeConfig(changes);
}

async function open(query: string, changes: Partial<FakeConfig> = {}): Promise<Page> {
  // Time stands still unless a test moves it.
  clockTime += 86_400_000;
  await session.page.clock.pauseAt(clockTime);
  const { page, problems } = await session.open(config(changes), `/break.html?${query}`);
  await page.waitForSelector("#break-root > *", { state: "attached" });
  expect(problems.errors).toEqual([]);
  return page;
}

async function finishes(page: Page): Promise<unknown[]> {
  return (await calls(page))
    .filter((c) => c.command === "module_call" && c.args.method === "finish")
    .map((c) => c.args);
}

const destroyed = (page: Page) => page.evaluate(() => (window as any).__fake.destroyed as number);
const text = (page: Page, selector: string) => page.textContent(selector);

describe("break screen", () => {
  it("counts the break down and finishes done two seconds after its end, without the ending note", async () => {
    const page = await open("intensity=medium&reason=sitting&seconds=180&skip=0&sat=120&ling=&lang=en&primary=1");
    expect(await text(page, ".title")).toBe("Time to stand up and stretch");
    expect(await text(page, ".message")).toBe("You have been sitting for 120 minutes.");
    expect(await text(page, ".countdown")).toBe("3:00");
    expect(await page.isEnabled("button:has-text('Skip')")).toBe(true);
    await page.clock.runFor(61_000);
    expect(await text(page, ".countdown")).toBe("1:59");
    await page.clock.runFor(119_000);
    expect(await text(page, ".title")).toBe("Break's over. Welcome back!");
    expect(await page.isVisible(".message")).toBe(false);
    expect(await page.isVisible(".countdown")).toBe(false);
    expect(await page.isVisible(".actions")).toBe(false);
    expect(await finishes(page)).toEqual([]);
    await page.clock.runFor(2_000);
    expect(await finishes(page)).toEqual([{ id: "reminder.break", method: "finish", args: { outcome: "done" } }]);
    expect(await text(page, ".note")).toBe("");
    await page.clock.runFor(4_000);
    expect(await destroyed(page)).toBe(1);
  });

  it("goes on with the same break when its page is loaded again (its process ended)", async () => {
    const page = await open("intensity=medium&reason=sitting&seconds=180&skip=30&sat=120&ling=&lang=en&primary=1");
    await page.clock.runFor(61_000);
    expect(await text(page, ".countdown")).toBe("1:59");
    await page.reload();
    await page.waitForSelector(".countdown");
    expect(await text(page, ".countdown")).toBe("1:59");
    expect(await page.isEnabled("button:has-text('Skip')")).toBe(true);
    await page.clock.runFor(120_000);
    expect(await text(page, ".title")).toBe("Break's over. Welcome back!");
  });

  it("holds skipping for the strong break's seconds; Escape skips only afterwards", async () => {
    const page = await open("intensity=strong&reason=focus&seconds=300&skip=30&sat=25&ling=&lang=en&primary=1");
    expect(await text(page, ".message")).toBe("You have focused for 25 minutes. Time for a break.");
    const skip = page.locator(".actions button").nth(1);
    expect(await skip.textContent()).toBe("Skip in 30 s");
    expect(await skip.isDisabled()).toBe(true);
    await page.clock.runFor(10_250);
    expect(await skip.textContent()).toBe("Skip in 20 s");
    await page.keyboard.press("Escape");
    await page.clock.runFor(500);
    expect(await finishes(page)).toEqual([]);
    await page.clock.runFor(19_500);
    expect(await skip.textContent()).toBe("Skip");
    expect(await skip.isEnabled()).toBe(true);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    expect(await finishes(page)).toEqual([{ id: "reminder.break", method: "finish", args: { outcome: "skipped" } }]);
    expect(await text(page, ".note")).toBe("Ending the break…");
    expect(await skip.isDisabled()).toBe(true);
  });

  it("gives the buttons back with the translated error when finishing fails, and finishes once", async () => {
    const failure = { error: { key: "error.module.not_running", params: { id: "reminder.break" } }, once: true };
    const page = await open("intensity=medium&seconds=180&lang=ja&primary=1", { failures: { module_call: failure } });
    expect(await text(page, ".title")).toBe("立ち上がって体を伸ばしましょう");
    await page.click(".actions button >> nth=0");
    await page.clock.runFor(100);
    const note = await text(page, ".note");
    expect(note).not.toBe("休憩を終了しています…");
    expect(note).not.toBe("error.module.not_running");
    expect(await page.isEnabled(".actions button >> nth=0")).toBe(true);
    await page.click(".actions button >> nth=0");
    await page.click(".actions button >> nth=0", { force: true });
    await page.clock.runFor(100);
    expect(await finishes(page)).toHaveLength(2);
    expect((await finishes(page))[1]).toEqual({ id: "reminder.break", method: "finish", args: { outcome: "snoozed" } });
    expect(await text(page, ".note")).toBe("休憩を終了しています…");
  });

  it("shows the backdrop alone on a window that does not carry the break", async () => {
    const page = await open("intensity=medium&seconds=180&primary=0");
    expect(await page.locator(".backdrop").count()).toBe(1);
    expect(await page.locator(".panel, button, canvas").count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.clock.runFor(200_000);
    expect(await finishes(page)).toEqual([]);
  });

  it("walks the ling in from the built-in form's files and lets it settle", async () => {
    requested.length = 0;
    await serveForm(session.page, "tabby");
    const page = await open("intensity=medium&seconds=180&ling=tabby&lang=en&primary=1");
    const canvas = page.locator("canvas.ling");
    await canvas.waitFor({ state: "visible" });
    expect(await canvas.getAttribute("style")).toContain("width: 1280px");
    expect(requested).toContain("/tabby/form.json");
    for (const file of ["/tabby/walk/3", "/tabby/stop/2", "/tabby/sit/1", "/tabby/lie/1", "/tabby/sleep/1"])
      expect(requested).toContain(file);
    await page.clock.runFor(100);
    expect(await canvas.getAttribute("data-phase")).toBe("walk");
    await page.clock.runFor(10_000);
    expect(await canvas.getAttribute("data-phase")).toBe("sleep");
    // It lies on the screen's bottom edge, where its frames end, drawn whole.
    const box = await canvas.boundingBox();
    expect(box && box.y + box.height).toBe(await page.evaluate(() => window.innerHeight));
  });

  it("starts the ling asleep at the centre when the user prefers reduced motion", async () => {
    await serveForm(session.page, "tabby");
    await session.page.emulateMedia({ reducedMotion: "reduce" });
    try {
      const page = await open("intensity=medium&ling=tabby&primary=1");
      const canvas = page.locator("canvas.ling");
      await canvas.waitFor({ state: "visible" });
      await page.clock.runFor(50);
      expect(await canvas.getAttribute("data-phase")).toBe("sleep");
    } finally {
      await session.page.emulateMedia({ reducedMotion: "no-preference" });
    }
  });

  it("shows no ling for a rejected id or a form that fails to load", async () => {
    requested.length = 0;
    await serveForm(session.page, "fox", { fps: 20 });
    let page = await open("intensity=medium&ling=fox&primary=1");
    await page.clock.runFor(1_000);
    expect(requested).toEqual(["/fox/form.json"]);
    expect(await page.locator("canvas").count()).toBe(0);
    requested.length = 0;
    page = await open("intensity=medium&ling=..%2Ffox&primary=1");
    await page.clock.runFor(1_000);
    expect(requested).toEqual([]);
    expect(await page.locator("canvas").count()).toBe(0);
  });
});

describe("break card", () => {
  it("finishes done by itself after 20 seconds, whatever the break's length", async () => {
    const page = await open("intensity=light&reason=sitting&seconds=300&skip=0&sat=1&ling=&lang=en&primary=1");
    expect(await page.evaluate(() => document.documentElement.className)).toBe("light");
    expect(await text(page, ".message")).toBe("You have been sitting for 1 minute.");
    expect(await page.locator(".card button").allTextContents()).toEqual(["OK", "Remind me in 5 minutes"]);
    expect(await page.locator(".countdown").count()).toBe(0);
    await page.clock.runFor(19_900);
    expect(await finishes(page)).toEqual([]);
    await page.clock.runFor(200);
    expect(await finishes(page)).toEqual([{ id: "reminder.break", method: "finish", args: { outcome: "done" } }]);
    expect(await text(page, ".note")).toBe("");
  });

  it("finishes with the button's outcome and shows a resting ling one ling wide", async () => {
    await serveForm(session.page, "tabby");
    const page = await open("intensity=light&ling=tabby&lang=en&solid=1");
    expect(await page.evaluate(() => document.documentElement.className)).toBe("solid light");
    const canvas = page.locator(".card canvas.ling");
    await canvas.waitFor({ state: "visible" });
    const style = (await canvas.getAttribute("style")) ?? "";
    expect(style).toContain("height: 64px");
    expect(style).toMatch(/width: 85\.33\d*px/);
    await page.click("text=Remind me in 5 minutes");
    expect(await finishes(page)).toEqual([{ id: "reminder.break", method: "finish", args: { outcome: "snoozed" } }]);
    expect(await text(page, ".note")).toBe("Ending the break…");
  });
});
