import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { api, onModuleEvent, onNavigate } from "../../src/shared/api";
import { toMessage } from "../../src/shared/errors";

interface Call {
  command: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let handlers: { event: string; handler: (payload: unknown) => void }[];
let failing: Set<string>;

function emit(event: string, payload: unknown): void {
  for (const entry of handlers) if (entry.event === event) entry.handler(payload);
}

beforeEach(() => {
  calls = [];
  handlers = [];
  failing = new Set();
  (globalThis as { window?: unknown }).window = {
    __brisklet: {
      invoke(command: string, args: Record<string, unknown>) {
        calls.push({ command, args });
        return failing.has(command) ? Promise.reject({ key: "error.x" }) : Promise.resolve(`${command} done`);
      },
      listen(event: string, handler: (payload: unknown) => void) {
        handlers.push({ event, handler });
        return Promise.resolve(() => {});
      },
    },
  };
});

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("api", () => {
  const wrappers: [string, () => Promise<unknown> | void, string, Record<string, unknown>][] = [
    ["appInfo", () => api.appInfo(), "app_info", {}],
    ["listModules", () => api.listModules(), "list_modules", {}],
    ["setModuleEnabled", () => api.setModuleEnabled("disk.usage", false), "set_module_enabled", { id: "disk.usage", enabled: false }],
    ["setModuleToggle", () => api.setModuleToggle("app.launch", "at_login", true), "set_module_toggle", { id: "app.launch", toggle: "at_login", value: true }],
    ["setModuleChoice", () => api.setModuleChoice("pet.desktop", "form", "tabby"), "set_module_choice", { id: "pet.desktop", choice: "form", value: "tabby" }],
    ["retryPermissions", () => api.retryPermissions(), "retry_permissions", {}],
    ["setLanguage", () => api.setLanguage(null), "set_language", { language: null }],
    ["finishOnboarding", () => api.finishOnboarding("pro"), "finish_onboarding", { mode: "pro" }],
    ["openWebsite", () => api.openWebsite("https://brisklet.app/faq"), "open_website", { url: "https://brisklet.app/faq" }],
    ["quit", () => api.quit(), "quit_app", {}],
    ["takePendingView", () => api.takePendingView(), "take_pending_view", {}],
    ["takeOpenedLing", () => api.takeOpenedLing(), "take_opened_ling", {}],
    ["shortcutState", () => api.shortcutState(), "shortcut_state", {}],
    ["setMode", () => api.setMode("companion"), "set_mode", { mode: "companion" }],
    ["moduleCall without arguments", () => api.moduleCall("app.update", "check_now"), "module_call", { id: "app.update", method: "check_now" }],
    ["moduleCall with arguments", () => api.moduleCall("power.awake", "start", { mode: "idle" }), "module_call", { id: "power.awake", method: "start", args: { mode: "idle" } }],
    ["countUsage", () => api.countUsage("page.disk"), "count_usage", { key: "page.disk" }],
    ["crashRecords", () => api.crashRecords(), "crash_records", {}],
    ["clearCrashRecords", () => api.clearCrashRecords(), "clear_crash_records", {}],
  ];

  it.each(wrappers)("%s invokes its command", async (_name, call, command, args) => {
    await call();
    expect(calls).toEqual([{ command, args }]);
  });

  it("passes a command's error on, except for usage counts", async () => {
    failing.add("set_mode").add("count_usage");
    await expect(api.setMode("pro")).rejects.toEqual({ key: "error.x" });
    expect(api.countUsage("page.disk")).toBeUndefined();
  });

  it("rejects outside the shell instead of throwing", async () => {
    delete (globalThis as { window?: unknown }).window;
    await expect(api.appInfo()).rejects.toBeDefined();
  });
});

describe("events", () => {
  it("hands each module only its own events", async () => {
    const seen: unknown[] = [];
    await onModuleEvent("disk.usage", (name, payload) => seen.push([name, payload]));
    emit("module-event", { module: "disk.usage", name: "progress", payload: { files: 3 } });
    emit("module-event", { module: "disk.usage.extra", name: "progress", payload: 1 });
    emit("module-event", { module: "search.files", name: "results", payload: [] });
    emit("module-event", { module: "disk.usage", name: "done", payload: null });
    expect(seen).toEqual([
      ["progress", { files: 3 }],
      ["done", null],
    ]);
  });

  it("passes navigation requests on by name", async () => {
    const seen: string[] = [];
    await onNavigate((view) => seen.push(view));
    emit("navigate", "autostart");
    expect(seen).toEqual(["autostart"]);
  });
});

describe("toMessage", () => {
  it.each([
    [{ key: "error.module.not_running", params: { id: "disk.usage" } }, { key: "error.module.not_running", params: { id: "disk.usage" } }],
    [{ key: "error.crash.clear" }, { key: "error.crash.clear" }],
    ["invalid args `enabled` for command `set_module_enabled`", { key: "error.unknown", params: { detail: "invalid args `enabled` for command `set_module_enabled`" } }],
    [new Error("boom"), { key: "error.unknown", params: { detail: "boom" } }],
    [null, { key: "error.unknown", params: { detail: "null" } }],
    [undefined, { key: "error.unknown", params: { detail: "undefined" } }],
  ])("%j", (error, want) => {
    expect(toMessage(error)).toEqual(want);
  });
});
