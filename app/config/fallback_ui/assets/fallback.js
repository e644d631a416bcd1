// Stand-in page until the front end is built: lists the modules through the bridge.
const status = document.getElementById("status");
const list = document.getElementById("modules");

async function show() {
  try {
    const modules = await window.__brisklet.invoke("list_modules", {});
    status.textContent = `${modules.length} modules`;
    list.replaceChildren(...modules.map((m) => {
      const item = document.createElement("li");
      item.textContent = `${m.manifest.id}: ${m.status.kind}`;
      return item;
    }));
  } catch (error) {
    status.textContent = `Could not list the modules: ${JSON.stringify(error)}`;
  }
}

window.__brisklet.listen("module-event", () => {});
show();
