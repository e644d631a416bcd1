// A stand-in for the native shell inside headless Chromium: answers every command from a scripted
// state (window.__fakeConfig) and records the calls. Tests read window.__fake.
(() => {
  const config = window.__fakeConfig || {};
  const state = {
    appInfo: config.appInfo,
    modules: config.modules || [],
    crashRecords: config.crashRecords || [],
    pendingView: config.pendingView ?? null,
    results: config.results || {},
    failures: config.failures || {},
  };
  const calls = [];
  const themes = [];
  const listeners = [];

  function findModule(id) {
    const found = state.modules.find((m) => m.manifest.id === id);
    if (!found) throw { key: "error.module.not_found", params: { id } };
    return found;
  }

  function setEnabled({ id, enabled }) {
    const info = findModule(id);
    if (info.manifest.always_on) return info;
    info.enabled = enabled;
    info.status = { kind: enabled ? "running" : "stopped" };
    return info;
  }

  function setToggle({ id, toggle, value }) {
    const info = findModule(id);
    if (!info.manifest.toggles.some((t) => t.id === toggle)) {
      throw { key: "error.module.unknown_toggle", params: { id, toggle } };
    }
    info.toggles[toggle] = value;
    return info;
  }

  function setChoice({ id, choice, value }) {
    const info = findModule(id);
    info.choices[choice] = value;
    return info;
  }

  function moduleCall({ id, method }) {
    const info = findModule(id);
    if (info.status.kind !== "running") throw { key: "error.module.not_running", params: { id } };
    const key = `${id}.${method}`;
    return key in state.results ? state.results[key] : {};
  }

  const commands = {
    app_info: () => ({ ...state.appInfo }),
    list_modules: () => state.modules,
    retry_permissions: () => state.modules,
    set_module_enabled: setEnabled,
    set_module_toggle: setToggle,
    set_module_choice: setChoice,
    set_language: ({ language }) => {
      state.appInfo.language_picked = language !== null;
      state.appInfo.language = language ?? (config.systemLanguage || "en");
      return state.appInfo.language;
    },
    set_mode: ({ mode }) => {
      state.appInfo.mode = mode;
      return null;
    },
    finish_onboarding: ({ mode }) => {
      state.appInfo.mode = mode;
      state.appInfo.needs_onboarding = false;
      return null;
    },
    open_website: () => null,
    quit_app: () => null,
    take_pending_view: () => {
      const view = state.pendingView;
      state.pendingView = null;
      return view;
    },
    take_opened_ling: () => null,
    module_call: moduleCall,
    count_usage: () => null,
    crash_records: () => state.crashRecords,
    clear_crash_records: () => {
      state.crashRecords = [];
      return null;
    },
  };

  function answer(command, args) {
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
    if (command in state.failures) {
      const failure = state.failures[command];
      if (failure.once) delete state.failures[command];
      return Promise.reject(failure.error);
    }
    const body = commands[command];
    if (!body) return Promise.reject(`command ${command} not found`);
    try {
      // A copy, as the real bridge hands the page parsed JSON of its own.
      return Promise.resolve(JSON.parse(JSON.stringify(body(args ?? {}) ?? null)));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  window.__brisklet = {
    invoke: answer,
    listen(event, handler) {
      const entry = { event, handler };
      listeners.push(entry);
      return Promise.resolve(() => listeners.splice(listeners.indexOf(entry), 1));
    },
    setTheme(theme) {
      themes.push(theme);
      return Promise.resolve();
    },
    destroyWindow() {
      window.__fake.destroyed += 1;
      return Promise.resolve();
    },
  };

  window.__fake = {
    state,
    calls,
    themes,
    commands: () => calls.map((c) => c.command),
    // How often the page asked to destroy its own window.
    destroyed: 0,
    emit(event, payload) {
      for (const entry of [...listeners]) if (entry.event === event) entry.handler(payload);
    },
    fail(command, error, once = false) {
      state.failures[command] = { error, once };
    },
  };
})();
