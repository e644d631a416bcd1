// Asks for the modules the way the pages do and reports what came back.
const b = window.__brisklet;
const settle = async (p) => { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, error: e }; } };

async function main() {
  await b.listen("module-event", (event) => b.invoke("report", { kind: "event", data: event }));
  const modules = await settle(b.invoke("list_modules", {}));
  const missing = await settle(b.invoke("module_call", { id: "no.such", method: "status" }));
  await b.invoke("report", {
    kind: "modules",
    data: {
      ok: modules.ok,
      ids: modules.ok ? modules.value.map((m) => m.manifest.id) : [],
      keys: modules.ok ? Object.keys(modules.value[0]) : [],
      manifestKeys: modules.ok ? Object.keys(modules.value[0].manifest) : [],
      missing,
    },
  });
}
main();
