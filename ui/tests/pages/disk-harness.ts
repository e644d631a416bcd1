// The Disk view's tests open the main page with the scripted disk module of
// ../fixtures/disk-module.js answering for "disk.usage".
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import type { Mode } from "../../src/shared/types";
import { appInfo, fakeConfig, type FakeConfig, type ModuleAnswer } from "./harness";

const DISK_MODULE = readFileSync(resolve(import.meta.dirname, "../fixtures/disk-module.js"), "utf8");

export interface DiskOptions {
  state?: "idle" | "scanning" | "done" | "failed";
  photos?: number;
  scanMs?: number | null;
  duplicateMs?: number;
  snapshots?: boolean;
  targets?: unknown[];
  chosen?: string | null;
  /** The scanned root's name (the ring's centre label at the top). */
  rootName?: string;
  /** The finished scan's folders left out, and why its snapshot was not saved. */
  leftOut?: unknown[];
  snapshotError?: unknown;
  /** The name of the root's first (largest) folder, "Users" by default. */
  topName?: string;
  /** NTFS metadata files ($LogFile, $MFT) at the root, as a fast scan lists them. */
  ntfsMetadata?: boolean;
  /** A third copy of the duplicated video, "holiday (1).mov". */
  thirdCopy?: boolean;
  /** Files whose move to the trash frees nothing: another hard link keeps their data. */
  linkedTrash?: string[];
  /** Files the duplicate search could not read. */
  notCompared?: string[];
  /** The DVD image's only other copy lies in the Trash. */
  copyInTrash?: boolean;
  /** Why fast mode does not read the scanned drive: a scan started says so (event "fast_off"),
   * and its row then does; a finished scan ("done") says it from the start. */
  fastOff?: string;
}

export function diskConfig(
  disk: DiskOptions = {},
  changes: { mode?: Mode; toggles?: Record<string, boolean>; moduleAnswers?: ModuleAnswer[]; scripts?: string[] } = {},
): FakeConfig {
  const config = fakeConfig({ appInfo: appInfo({ mode: changes.mode ?? "companion" }) });
  const info = config.modules.find((m) => m.manifest.id === "disk.usage")!;
  Object.assign(info.toggles, changes.toggles ?? {});
  config.moduleAnswers = changes.moduleAnswers ?? [];
  config.scripts = [`window.__fakeDiskConfig = ${JSON.stringify(disk)};`, DISK_MODULE, ...(changes.scripts ?? [])];
  return config;
}

/** The disk module's calls so far, as {method, args}. */
export function diskCalls(page: Page): Promise<{ method: string; args: Record<string, unknown> | undefined }[]> {
  return page.evaluate(() =>
    (window as any).__fake.moduleCalls("disk.usage").map((c: any) => ({ method: c.method, args: c.args })),
  );
}

export function diskEvent(page: Page, name: string, payload: unknown): Promise<void> {
  return page.evaluate(([n, p]) => (window as any).__fake.moduleEvent("disk.usage", n, p), [name, payload] as const);
}

/** Waits for the results screen of a finished scan with its chart drawn. */
export async function waitForResults(page: Page): Promise<void> {
  await page.waitForSelector(".disk-toolbar");
}
