import { readdirSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join, resolve } from "node:path";
import { defineConfig } from "vitest/config";

const here = import.meta.dirname;

// Shared code is split into the named bundles the pages load: the shell layer with the message
// formatter and catalogs ("window"), the context menu and formats ("menu") and the theme
// ("theme"). Everything else belongs to its page's own script.
function bundleOf(id: string): string | undefined {
  const path = id.replaceAll("\\", "/");
  // The PDF reader is loaded by the preview alone, and only once it shows a PDF.
  if (path.includes("/node_modules/pdfjs-dist/")) return "pdf";
  if (path.includes("/node_modules/") || path.includes("/src/shared/") || path.includes("/locales/")) return "window";
  if (path.includes("/src/menu/")) return "menu";
  if (path.includes("/src/theme/")) return "theme";
  return undefined;
}

// What the PDF reader fetches by name at run time, from the program's own pages: the character
// maps of CJK fonts, the standard fonts a PDF names without embedding them, and the JPEG 2000
// decoder in plain script (no WebAssembly). Kept under /pdfjs/ with their own names.
const pdfData = resolve(here, "node_modules/pdfjs-dist");
const PDF_DATA: [string, (name: string) => boolean][] = [
  ["cmaps", (name) => name.endsWith(".bcmap")],
  ["standard_fonts", (name) => name.endsWith(".pfb") || name.endsWith(".ttf")],
  ["wasm", (name) => name === "openjpeg_nowasm_fallback.js"],
];
const copyPdfData = {
  name: "copy-pdf-data",
  generateBundle(this: { emitFile(file: { type: "asset"; fileName: string; source: Uint8Array }): string }) {
    for (const [folder, wanted] of PDF_DATA)
      for (const name of readdirSync(join(pdfData, folder)).filter(wanted))
        this.emitFile({ type: "asset", fileName: `pdfjs/${folder}/${name}`, source: readFileSync(join(pdfData, folder, name)) });
  },
};

export default defineConfig({
  base: "/",
  plugins: [copyPdfData],
  // The locale catalogs are the files the native side embeds too; a test build may point elsewhere.
  resolve: { alias: { "@locales": process.env.BRISKLET_UI_LOCALES ?? resolve(here, "locales") } },
  build: {
    outDir: process.env.BRISKLET_UI_OUT ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(here, "index.html"),
        quick: resolve(here, "quick.html"),
        peek: resolve(here, "peek.html"),
        break: resolve(here, "break.html"),
      },
      preserveEntrySignatures: "exports-only",
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks: bundleOf,
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    globalSetup: ["tests/global-setup.ts"],
    environment: "node",
    // Guards against a test that never ends: a loaded machine takes many times a test's usual
    // second or two, and a page file opens its browser pages before its tests.
    testTimeout: 60000,
    // expect.poll waits for a condition; its limit only ends a test that would never pass.
    expect: { poll: { timeout: 15000 } },
    // The page tests mostly wait on the browser, so two files run side by side even on two cores.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    hookTimeout: 180000,
  },
});
