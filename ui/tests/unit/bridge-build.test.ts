import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { expect, it } from "vitest";

const ui = resolve(import.meta.dirname, "../..");
const fallback = resolve(ui, "../app/config/fallback_ui/bridge");

// A build without ui/dist embeds the stand-in front end, which carries the injected scripts as
// built from src/bridge. Refresh with: node scripts/build-bridge.mjs ../app/config/fallback_ui
it("the stand-in front end carries the bridge scripts as built now", async () => {
  const out = await mkdtemp(join(tmpdir(), "brisklet-bridge-"));
  try {
    await promisify(execFile)(process.execPath, [resolve(ui, "scripts/build-bridge.mjs"), out], { cwd: ui });
    for (const name of ["page.js", "relay.js"]) {
      const built = await readFile(join(out, "bridge", name), "utf8");
      expect(built).not.toMatch(/^\s*(import|export)\b/m);
      expect(await readFile(join(fallback, name), "utf8"), name).toBe(built);
    }
  } finally {
    await rm(out, { recursive: true, force: true });
  }
});
