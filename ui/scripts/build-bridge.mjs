// Builds the two scripts the shell injects into our pages, each alone as a classic script (no
// module syntax: user scripts are plain scripts), into <out>/bridge/. The keys in the shell's
// asset table are "/bridge/page.js" and "/bridge/relay.js".
//
//   node scripts/build-bridge.mjs [out folder, default dist or $BRISKLET_UI_OUT]
import { resolve } from "node:path";
import { build } from "vite";

const here = resolve(import.meta.dirname, "..");
const out = resolve(here, process.argv[2] ?? process.env.BRISKLET_UI_OUT ?? "dist", "bridge");

for (const [name, entry] of [["page", "inject-page.ts"], ["relay", "inject-relay.ts"]]) {
  await build({
    configFile: false,
    root: here,
    logLevel: "warn",
    publicDir: false,
    build: {
      outDir: out,
      emptyOutDir: false,
      target: "es2022",
      minify: false,
      lib: { entry: resolve(here, "src/bridge", entry), formats: ["iife"], name: "briskletBridge", fileName: () => `${name}.js` },
    },
  });
}
