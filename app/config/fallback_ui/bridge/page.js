(function() {
  "use strict";
  const REQUEST_EVENT = "brisklet:request";
  const REPLY_EVENT = "brisklet:reply";
  const SHELL_EVENT = "brisklet:event";
  function detailText(event) {
    const detail = event.detail;
    return typeof detail === "string" ? detail : void 0;
  }
  function parse(text) {
    try {
      return JSON.parse(text);
    } catch {
      return void 0;
    }
  }
  function installPageBridge(target, doc) {
    if (target.__brisklet) return;
    const pending = /* @__PURE__ */ new Map();
    const listeners = /* @__PURE__ */ new Map();
    let next = 1;
    const send = (message) => new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      doc.dispatchEvent(new CustomEvent(REQUEST_EVENT, { detail: JSON.stringify({ id, ...message }) }));
    });
    doc.addEventListener(REPLY_EVENT, (e) => {
      const text = detailText(e);
      const reply = text === void 0 ? void 0 : parse(text);
      const entry = reply && pending.get(reply.id);
      if (!reply || !entry) return;
      pending.delete(reply.id);
      if (reply.ok) entry.resolve(reply.value);
      else entry.reject(reply.error);
    });
    doc.addEventListener(SHELL_EVENT, (e) => {
      const text = detailText(e);
      const message = text === void 0 ? void 0 : parse(text);
      const subscribers = message && listeners.get(message.event);
      if (!message || !subscribers) return;
      for (const subscriber of [...subscribers]) {
        try {
          subscriber.handler(message.payload);
        } catch (error) {
          console.error(error);
        }
      }
    });
    const bridge = {
      invoke(command, args = {}) {
        return send({ kind: "invoke", command, args });
      },
      async listen(event, handler) {
        await send({ kind: "listen", event });
        const subscriber = { handler };
        let subscribers = listeners.get(event);
        if (!subscribers) listeners.set(event, subscribers = /* @__PURE__ */ new Set());
        subscribers.add(subscriber);
        return () => {
          listeners.get(event)?.delete(subscriber);
        };
      },
      async setTheme(theme) {
        await send({ kind: "set_theme", theme: theme ?? null });
      },
      async destroyWindow() {
        await send({ kind: "destroy_window" });
      }
    };
    Object.defineProperty(target, "__brisklet", { value: Object.freeze(bridge), writable: false, configurable: false });
  }
  installPageBridge(window, document);
})();
