// The one place that reads the object the native shell injects into our pages (see BRIDGE.md).

export type ThemeName = "light" | "dark";

export interface BriskletBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  setTheme?(theme: ThemeName | null): Promise<void>;
  destroyWindow?(): Promise<void>;
}

declare global {
  interface Window {
    __brisklet?: BriskletBridge;
  }
}

function bridge(): BriskletBridge {
  const found = globalThis.window?.__brisklet;
  if (!found) throw "the page runs outside the Brisklet shell";
  return found;
}

/** Runs one IPC command; rejects with the command's error value. */
export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return bridge().invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a shell event; resolves with the unsubscribe function. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  try {
    return bridge().listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Asks the shell to theme the current window; any failure is ignored. */
export function setWindowTheme(theme: ThemeName | null): void {
  try {
    const set = bridge().setTheme;
    if (!set) return;
    set.call(globalThis.window.__brisklet, theme).catch(() => {});
  } catch {
    // No shell, or no window theme support: the page still themes itself.
  }
}

/** Asks the shell to destroy the calling window; any failure is ignored. */
export function destroyOwnWindow(): void {
  try {
    const destroy = bridge().destroyWindow;
    if (!destroy) return;
    destroy.call(globalThis.window.__brisklet).catch(() => {});
  } catch {
    // No shell: nothing to close.
  }
}

/** The asset-protocol address of a local file. */
export function assetUrl(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}

/** The URL a whole file is read from (a picture, a video or audio element's source): the program's
 * media server where the window has one (the web view's player takes no asset URL, and the asset
 * scheme hands a large file over slowly), else the asset URL. */
export function mediaUrl(path: string): string {
  const base = (window as { __briskletMediaBase?: unknown }).__briskletMediaBase;
  return typeof base === "string" ? base + encodeURIComponent(path) : assetUrl(path);
}

/** Why the shell could give the window no media server (its detail, perhaps empty), or null when
 * it did not say it failed. */
export function mediaServerFailure(): string | null {
  const failure = (window as { __briskletMediaFailure?: unknown }).__briskletMediaFailure;
  return typeof failure === "string" ? failure : null;
}
