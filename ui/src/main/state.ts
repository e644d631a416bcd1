import type { AppInfo, CrashRecord, Mode } from "../shared/types";

export const VIEW_NAMES = [
  "disk",
  "search",
  "autostart",
  "ports",
  "connections",
  "extensions",
  "avmonitor",
  "ling",
  "settings",
] as const;

export type ViewName = (typeof VIEW_NAMES)[number];

/** The security panes in the order of their strip, which also decides the first one shown. */
export const PANES: readonly ViewName[] = ["avmonitor", "autostart", "ports", "connections", "extensions"];

export const TABS = ["disk", "search", "security", "ling", "settings"] as const;
export type TabName = (typeof TABS)[number];

export function isViewName(name: unknown): name is ViewName {
  return typeof name === "string" && (VIEW_NAMES as readonly string[]).includes(name);
}

export function isPane(view: ViewName): boolean {
  return PANES.includes(view);
}

/** What the main page knows while it lives. */
export const page = {
  info: null as AppInfo | null,
  mode: null as Mode | null,
  current: "disk" as ViewName,
  available: new Set<ViewName>(["settings"]),
  crashRecords: [] as CrashRecord[],
  firstRun: false,
  connectionsLive: false,
};

export function modeInForce(): Mode {
  return page.mode ?? "companion";
}
