import { invoke, listen } from "./bridge";
import type { AppInfo, CrashRecord, Message, Mode, ModuleInfo } from "./types";

/** Why the quick panel's shortcut is not registered, or null when nothing failed. */
export interface ShortcutState {
  failure: { accelerator: string; reason: Message } | null;
}

/** Wrappers of the application's IPC commands. */
export const api = {
  appInfo: () => invoke("app_info") as Promise<AppInfo>,
  listModules: () => invoke("list_modules") as Promise<ModuleInfo[]>,
  setModuleEnabled: (id: string, enabled: boolean) =>
    invoke("set_module_enabled", { id, enabled }) as Promise<ModuleInfo>,
  setModuleToggle: (id: string, toggle: string, value: boolean) =>
    invoke("set_module_toggle", { id, toggle, value }) as Promise<ModuleInfo>,
  setModuleChoice: (id: string, choice: string, value: string) =>
    invoke("set_module_choice", { id, choice, value }) as Promise<ModuleInfo>,
  retryPermissions: () => invoke("retry_permissions") as Promise<ModuleInfo[]>,
  setLanguage: (language: string | null) => invoke("set_language", { language }) as Promise<string>,
  finishOnboarding: (mode: Mode) => invoke("finish_onboarding", { mode }),
  openWebsite: (url: string) => invoke("open_website", { url }),
  quit: () => invoke("quit_app"),
  takePendingView: () => invoke("take_pending_view") as Promise<string | null>,
  takeOpenedLing: () => invoke("take_opened_ling"),
  shortcutState: () => invoke("shortcut_state") as Promise<ShortcutState>,
  setMode: (mode: Mode) => invoke("set_mode", { mode }),
  moduleCall: (id: string, method: string, args?: unknown) =>
    invoke("module_call", args === undefined ? { id, method } : { id, method, args }),
  countUsage: (key: string): void => {
    invoke("count_usage", { key }).catch(() => {});
  },
  crashRecords: () => invoke("crash_records") as Promise<CrashRecord[]>,
  clearCrashRecords: () => invoke("clear_crash_records"),
};

/** Calls the handler with the quick shortcut's state whenever its registration failure changes. */
export function onShortcutState(handler: (state: ShortcutState) => void): Promise<() => void> {
  return listen("quick-shortcut", (payload) => handler(payload as ShortcutState));
}

/** Calls the handler with the view name of every "navigate" event. */
export function onNavigate(handler: (view: string) => void): Promise<() => void> {
  return listen("navigate", (payload) => handler(payload as string));
}

interface ModuleEvent {
  module: string;
  name: string;
  payload: unknown;
}

/** Calls the handler with the name and payload of each event of one module. */
export function onModuleEvent(
  moduleId: string,
  handler: (name: string, payload: unknown) => void,
): Promise<() => void> {
  return listen("module-event", (raw) => {
    const event = raw as ModuleEvent | null;
    if (!event || event.module !== moduleId) return;
    handler(event.name, event.payload);
  });
}
