import { availableParallelism } from "node:os";
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

const here = import.meta.dirname;

// Shared code is split into the named bundles the pages load: the shell layer with the message
// formatter and catalogs ("window"), the context menu and formats ("menu") and the theme
// ("theme"). Everything else belongs to its page's own script.
function bundleOf(id: string): string | undefined {
  const path = id.replaceAll("\\", "/");
  if (path.includes("/node_modules/") || path.includes("/src/shared/") || path.includes("/locales/")) return "window";
  if (path.includes("/src/menu/")) return "menu";
  if (path.includes("/src/theme/")) return "theme";
  return undefined;
}

export default defineConfig({
  base: "/",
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
    testTimeout: 20000,
    // The page tests mostly wait on the browser, so two files run side by side even on two cores.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    hookTimeout: 60000,
  },
});
