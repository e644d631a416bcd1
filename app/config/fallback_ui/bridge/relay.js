(function() {
  "use strict";
  const REQUEST_EVENT = "brisklet:request";
  const REPLY_EVENT = "brisklet:reply";
  const SHELL_EVENT = "brisklet:event";
  function detailText(event) {
    const detail = event.detail;
    return typeof detail === "string" ? detail : void 0;
  }
  function installRelay(target, doc, channel) {
    doc.addEventListener(REQUEST_EVENT, async (e) => {
      const text = detailText(e);
      if (text === void 0) return;
      let id;
      try {
        id = JSON.parse(text).id;
      } catch {
        return;
      }
      let reply;
      try {
        reply = await channel.postMessage(text);
      } catch (error) {
        const message = error?.message;
        reply = JSON.stringify({ id, ok: false, error: String(error && message || error) });
      }
      doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: reply }));
    });
    target.__briskletRelay = {
      emit(text) {
        doc.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: text }));
      }
    };
  }
  const world = window;
  installRelay(world, document, world.webkit.messageHandlers.brisklet);
})();
