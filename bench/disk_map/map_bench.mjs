// The Disk map in headless Chromium at 30,000 tiles, device pixel ratio 2, 1600 x 1000: the time of
// a full draw, of a pointer move (hit test and overlay) and of a lit legend key (overlay only).
// Run from ui/ (it uses ui/node_modules): node ../bench/disk_map/map_bench.mjs
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

const here = import.meta.dirname;
const ui = resolve(process.env.BRISKLET_UI ?? resolve(here, "../../ui"));
// The packages come from ui/node_modules.
const fromUi = createRequire(resolve(ui, "package.json"));
const load = (name) => import(pathToFileURL(fromUi.resolve(name)).href);
const playwright = await load("playwright-core");
const chromium = playwright.chromium ?? playwright.default.chromium;
const { build } = await load("vite");
const WIDTH = 1600;
const HEIGHT = 1000;

async function bundle() {
  // The map's drawing and hit test, bundled alone.
  const folder = mkdtempSync(resolve(tmpdir(), "brisklet-map-bench-"));
  const entry = resolve(folder, "entry.ts");
  const disk = resolve(ui, "src/views/disk");
  writeFileSync(
    entry,
    `export { drawLitLayer, drawOverlay, drawTiles } from ${JSON.stringify(resolve(disk, "map-draw.ts"))};\n` +
      `export { isDrawn, tileAt } from ${JSON.stringify(resolve(disk, "map-model.ts"))};\n`,
  );
  try {
    return await bundleEntry(entry);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

async function bundleEntry(entry) {
  const output = await build({
    configFile: false,
    logLevel: "silent",
    resolve: { alias: { "@locales": resolve(ui, "locales") } },
    build: { write: false, minify: true, lib: { entry, formats: ["iife"], name: "mapBench" } },
  });
  return output[0].output[0].code;
}

const browser = await chromium.launch({
  executablePath: process.env.BRISKLET_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const context = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: 2 });
  const page = await context.newPage();
  await page.goto("about:blank");
  await page.addScriptTag({ content: await bundle() });
  // The scripted disk module of the page tests lays out the tiles of a large photo library.
  await page.addScriptTag({
    content: `window.__fake = { moduleEvent() {} }; window.__fakeDiskConfig = { state: "done", photos: 32000 };\n` +
      readFileSync(resolve(ui, "tests/fixtures/disk-module.js"), "utf8"),
  });
  const result = await page.evaluate(({ width, height }) => {
    const { drawTiles, drawOverlay, drawLitLayer, isDrawn, tileAt } = window.mapBench;
    const answer = window.__fakeModules["disk.usage"]("treemap", { node: 0, width, height });
    const tiles = answer.tiles;
    const drawn = tiles.map(isDrawn);
    const ratio = Math.min(2, window.devicePixelRatio);
    const canvas = (scale = ratio) => {
      const c = document.createElement("canvas");
      c.width = width * scale;
      c.height = height * scale;
      c.style.cssText = `position:absolute;left:0;top:0;width:${width}px;height:${height}px`;
      document.body.append(c);
      const ctx = c.getContext("2d");
      ctx.setTransform(scale, 0, 0, scale, 0, 0);
      return ctx;
    };
    const base = canvas();
    const overlay = canvas();
    const litCanvas = canvas(1);
    const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const state = { hovered: -1, selected: -1, pulse: 0, accent: "#3a6fd8" };
    const full = [];
    for (let run = 0; run < 7; run += 1) {
      const t = performance.now();
      base.clearRect(0, 0, width, height);
      drawTiles(base, tiles, drawn, "place");
      base.getImageData(0, 0, 1, 1); // wait for the drawing to be done
      full.push(performance.now() - t);
    }
    drawLitLayer(litCanvas, tiles, drawn, "place", width, height, "media", "rgba(255,255,255,0.6)");
    const moves = [];
    let seed = 7;
    for (let run = 0; run < 200; run += 1) {
      seed = (seed * 48271) % 2147483647;
      const x = (seed % width) + 0.5;
      const y = ((seed >> 8) % height) + 0.5;
      const t = performance.now();
      state.hovered = tileAt(tiles, drawn, x, y);
      drawOverlay(overlay, tiles, drawn, width, height, state, run % 2 ? litCanvas.canvas : null);
      overlay.getImageData(0, 0, 1, 1);
      moves.push(performance.now() - t);
    }
    state.hovered = -1;
    // A key's lit layer is drawn once (ahead, while the page is idle); lighting it then copies it.
    const lit = {};
    for (const [by, key] of [["place", "media"], ["place", "apps"], ["type", "image"], ["type", "video"]]) {
      const prepare = [];
      const show = [];
      for (let run = 0; run < 9; run += 1) {
        let t = performance.now();
        drawLitLayer(litCanvas, tiles, drawn, by, width, height, key, "rgba(255,255,255,0.6)");
        litCanvas.getImageData(0, 0, 1, 1);
        prepare.push(performance.now() - t);
        t = performance.now();
        drawOverlay(overlay, tiles, drawn, width, height, state, litCanvas.canvas);
        overlay.getImageData(0, 0, 1, 1);
        show.push(performance.now() - t);
      }
      lit[`${by}:${key}`] = { prepare: median(prepare), show: median(show) };
    }
    return {
      tiles: tiles.length,
      drawnTiles: drawn.filter(Boolean).length,
      fullDrawMs: median(full),
      pointerMoveMs: median(moves),
      pointerMoveWorstMs: Math.max(...moves),
      litKeyMs: lit,
    };
  }, { width: WIDTH, height: HEIGHT });
  const round = (v) => Math.round(v * 100) / 100;
  console.log(`tiles ${result.tiles} (${result.drawnTiles} drawn), ${WIDTH}x${HEIGHT} at device pixel ratio 2`);
  console.log(`full draw            ${round(result.fullDrawMs)} ms (median of 7)`);
  console.log(`pointer move         ${round(result.pointerMoveMs)} ms median, ${round(result.pointerMoveWorstMs)} ms worst (200 moves, half of them over a lit key)`);
  for (const [key, ms] of Object.entries(result.litKeyMs)) {
    console.log(`lit legend key ${key.padEnd(12)} ${round(ms.show)} ms to light (its layer drawn ahead in ${round(ms.prepare)} ms)`);
  }
} finally {
  await browser.close();
}
