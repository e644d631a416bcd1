// The views of the other parts of the program, mounted into their sections when their code is
// present. Each lives in src/views/<name>.ts and exports its class (see VIEWS.md); the page works
// with any of them absent.
import type { Mode, Platform } from "../shared/types";
import type { ViewName } from "./state";

export interface PageView {
  init?(): Promise<void> | void;
  show?(): void;
  hide?(): void;
  render?(): void;
  setMode?(mode: Mode): Promise<void> | void;
  setToggles?(toggles: Record<string, boolean>): void;
}

export interface LiveUpdates {
  get(): boolean;
  set(value: boolean): Promise<void>;
}

export interface UpdatePillView {
  mount(): Promise<void> | void;
  refresh(): void;
  openDialog(): void;
}

export interface FastModeStateObject {
  init(): Promise<void> | void;
  onChange(callback: () => void): void;
  settingsSwitch(moduleId: string): HTMLElement | null;
  refresh(moduleId?: string): Promise<void>;
}

type Maker<Args extends unknown[], T> = new (...args: Args) => T;

export interface ViewMakers {
  DiskView?: Maker<[HTMLElement, Platform, Mode], PageView>;
  SearchView?: Maker<[HTMLElement], PageView>;
  AutostartView?: Maker<[HTMLElement], PageView>;
  PortsView?: Maker<[HTMLElement, () => boolean], PageView>;
  ConnectionsView?: Maker<[HTMLElement, () => boolean, LiveUpdates], PageView>;
  ExtensionsView?: Maker<[HTMLElement], PageView>;
  AvmonitorView?: Maker<[HTMLElement], PageView>;
  LingView?: Maker<[HTMLElement, () => { mode: Mode; mac_store: boolean }], PageView> & {
    isAvailable?(running: Set<string>): boolean;
  };
  UpdatePill?: Maker<[HTMLButtonElement, (text: string) => void], UpdatePillView>;
  FastModeState?: Maker<[], FastModeStateObject>;
}

function collectMakers(): ViewMakers {
  const modules = import.meta.glob<Record<string, unknown>>("../views/*.ts", { eager: true });
  const makers: Record<string, unknown> = {};
  for (const exported of Object.values(modules)) Object.assign(makers, exported);
  return makers as ViewMakers;
}

export const makers: ViewMakers = collectMakers();

/** The mounted view objects, by view. */
export const views: Partial<Record<ViewName, PageView>> = {};

/** The mounted update pill, when its code is present. */
export const services = { updatePill: null as UpdatePillView | null };
