// A stand-in for the native shell inside headless Chromium: answers every command from a scripted
// state (window.__fakeConfig) and records the calls. Tests read window.__fake.
// Module calls are answered, in this order, by the last matching entry of `moduleAnswers`
// ({id, method, args?: the members that must match, value | error, once?, delay?: ms}), by a
// handler in window.__fakeModules[id] (method, args) that answers anything but undefined, and by
// `results` under "id.method".
(() => {
  const config = window.__fakeConfig || {};
  const state = {
    appInfo: config.appInfo,
    modules: config.modules || [],
    crashRecords: config.crashRecords || [],
    pendingView: config.pendingView ?? null,
    results: config.results || {},
    failures: config.failures || {},
    moduleAnswers: config.moduleAnswers || [],
    // Answers of commands the fake has no body for (the preview and quick panel commands).
    answers: config.answers || {},
    // Calls that wait until a test releases them: a command name, or "module_call:<id>.<method>".
    held: new Set(config.hold || []),
    // Per "id.method": answers given one per call, the last one repeating.
    resultSequences: config.resultSequences || {},
    // Per "id.method": {error, once}; the call is refused with the error.
    moduleFailures: config.moduleFailures || {},
  };
  const pending = [];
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

  function argsMatch(wanted, given) {
    if (wanted === undefined) return true;
    return Object.keys(wanted).every((name) => JSON.stringify(wanted[name]) === JSON.stringify((given || {})[name]));
  }

  function scripted(entry) {
    const settle = () => {
      if ("error" in entry) throw entry.error;
      return entry.value;
    };
    if (!entry.delay) return settle();
    return new Promise((resolve, reject) => {
      setTimeout(() => {
        try {
          resolve(settle());
        } catch (error) {
          reject(error);
        }
      }, entry.delay);
    });
  }

  function moduleCall({ id, method, args }) {
    const info = findModule(id);
    if (info.status.kind !== "running") throw { key: "error.module.not_running", params: { id } };
    for (let at = state.moduleAnswers.length - 1; at >= 0; at -= 1) {
      const entry = state.moduleAnswers[at];
      if (entry.id !== id || entry.method !== method || !argsMatch(entry.args, args)) continue;
      if (entry.once) state.moduleAnswers.splice(at, 1);
      return scripted(entry);
    }
    const handler = (window.__fakeModules || {})[id];
    if (handler) {
      const answer = handler(method, args || {});
      if (answer !== undefined) return answer;
    }
    const key = `${id}.${method}`;
    if (key in state.moduleFailures) {
      const failure = state.moduleFailures[key];
      if (failure.once) delete state.moduleFailures[key];
      throw failure.error;
    }
    const sequence = state.resultSequences[key];
    if (sequence && sequence.length > 0) return sequence.length > 1 ? sequence.shift() : sequence[0];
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
      // As the shell does: every window hears of it, the one that asked too.
      for (const entry of [...listeners]) if (entry.event === "language-changed") entry.handler(state.appInfo.language);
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
    const heldKey = command === "module_call" ? `module_call:${args?.id}.${args?.method}` : command;
    if (state.held.has(heldKey)) {
      return new Promise((resolve, reject) => pending.push({ key: heldKey, args, resolve, reject }));
    }
    const body = commands[command] ?? (command in state.answers ? () => state.answers[command] : undefined);
    if (!body) return Promise.reject(`command ${command} not found`);
    const copy = (value) => JSON.parse(JSON.stringify(value ?? null));
    try {
      // A copy, as the real bridge hands the page parsed JSON of its own.
      const result = body(args ?? {});
      if (result instanceof Promise) return result.then(copy);
      return Promise.resolve(copy(result));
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
    /** Adds a module answer (see moduleAnswers above); later entries win. */
    answer(entry) {
      state.moduleAnswers.push(entry);
    },
    /** Sends a module event to the page as the shell would. */
    moduleEvent(module, name, payload) {
      for (const entry of [...listeners]) {
        if (entry.event === "module-event") entry.handler(JSON.parse(JSON.stringify({ module, name, payload })));
      }
    },
    /** The module calls made so far, as {id, method, args}. */
    moduleCalls(id) {
      return calls
        .filter((c) => c.command === "module_call" && (id === undefined || c.args.id === id))
        .map((c) => ({ id: c.args.id, method: c.args.method, args: c.args.args }));
    },
    // Held calls: hold a command (or "module_call:<id>.<method>"), see what waits, settle the
    // oldest waiting call of a key with a value (or reject it).
    hold(key) {
      state.held.add(key);
    },
    unhold(key) {
      state.held.delete(key);
    },
    waiting(key) {
      return pending.filter((p) => p.key === key).map((p) => p.args);
    },
    release(key, value, rejected = false) {
      const at = pending.findIndex((p) => p.key === key);
      if (at < 0) return false;
      const [call] = pending.splice(at, 1);
      if (rejected) call.reject(value);
      else call.resolve(JSON.parse(JSON.stringify(value ?? null)));
      return true;
    },
    // Module calls of "id.method": a new answer, or a refusal.
    setResult(key, value) {
      delete state.resultSequences[key];
      state.results[key] = value;
    },
    failModule(key, error, once = false) {
      state.moduleFailures[key] = { error, once };
    },
    callsOf(key) {
      return calls.filter((c) => c.command === "module_call" && `${c.args.id}.${c.args.method}` === key);
    },
  };
})();
