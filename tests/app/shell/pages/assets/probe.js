// Drives the bridge from a page of ours and reports what it saw through the "report" command.
const b = window.__brisklet;
const report = (kind, data) => b.invoke("report", { kind, data });
const settle = async (p) => { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, error: e }; } };

async function main() {
  const params = new URLSearchParams(location.search);
  const label = params.get("label") ?? "main";
  const frame = params.get("frame");
  if (frame) {
    // A script in the frame would post to this page before the frame's load event.
    const element = document.createElement("iframe");
    let posted = null;
    window.addEventListener("message", (e) => { posted = e.data; });
    element.addEventListener("load", () => setTimeout(() => report("frame", posted ?? "loaded, no script ran"), 0));
    element.src = "asset://localhost/" + encodeURIComponent(frame);
    document.body.append(element);
  }
  const results = {
    label,
    echo: await settle(b.invoke("echo", { x: 1, s: "é" })),
    noArgs: await settle(b.invoke("echo")),
    fail: await settle(b.invoke("fail", {})),
    unknown: await settle(b.invoke("App_info", {})),
    threaded: await settle(b.invoke("threaded", {})),
    listen: await settle(b.listen("ping", (payload) => report("event", { label, payload }))),
    pageHandler: typeof window.webkit?.messageHandlers?.brisklet,
    inlineStyle: getComputedStyle(document.getElementById("styled")).color,
  };
  if (results.listen.ok) results.listen = { ok: true };
  const blocked = await settle(fetch("asset://localhost/" + encodeURIComponent(params.get("closed") ?? "/etc/hostname")).then((r) => r.status));
  results.unadmitted = blocked;
  const ranged = params.get("ranged");
  if (ranged) {
    const url = "asset://localhost/" + encodeURIComponent(ranged);
    const part = async (range) => {
      const answer = await fetch(url, { headers: { Range: range } });
      return { status: answer.status, range: answer.headers.get("Content-Range"), length: (await answer.arrayBuffer()).byteLength };
    };
    results.ranged = await settle(Promise.all([part("bytes=0-262143"), part("bytes=999999999-")]));
    // Several ranges in one answer: each part's own Content-Range, and the file's bytes.
    results.severalRanges = await settle(
      fetch(url, { headers: { Range: "bytes=0-9,-5" } }).then(async (answer) => {
        const body = await answer.text();
        return {
          status: answer.status,
          ranges: body.match(/^Content-Range: .*$/gm).map((line) => line.trim()),
          bytes: body.match(/^r+\r$/gm).map((line) => line.length - 1),
        };
      }),
    );
  }
  await report("results", results);
}

main();
