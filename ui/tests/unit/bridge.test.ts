import { beforeEach, describe, expect, it } from "vitest";
import type { BriskletBridge } from "../../src/shared/bridge";
import { installPageBridge } from "../../src/bridge/page";
import { installRelay, type Relay } from "../../src/bridge/relay";
import { REPLY_EVENT, REQUEST_EVENT, SHELL_EVENT } from "../../src/bridge/protocol";

// Both worlds on one document, with a scripted shell channel behind the relay.
let doc: EventTarget;
let page: { __brisklet?: BriskletBridge };
let world: { __briskletRelay?: Relay };
let requests: Record<string, unknown>[];
let answer: (request: Record<string, unknown>) => Promise<unknown>;

const bridge = (): BriskletBridge => page.__brisklet!;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  doc = new EventTarget();
  page = {};
  world = {};
  requests = [];
  answer = async (request) => JSON.stringify({ id: request.id, ok: true, value: null });
  installRelay(world, doc, {
    postMessage(text) {
      const request = JSON.parse(text) as Record<string, unknown>;
      requests.push(request);
      return answer(request);
    },
  });
  installPageBridge(page, doc);
});

describe("page bridge", () => {
  it("sends each request with its own id and settles with the shell's reply", async () => {
    answer = async (r) =>
      JSON.stringify(r.command === "bad" ? { id: r.id, ok: false, error: { key: "error.x" } } : { id: r.id, ok: true, value: [r.command, r.args] });
    await expect(bridge().invoke("app_info")).resolves.toEqual(["app_info", {}]);
    await expect(bridge().invoke("module_call", { id: "a" })).resolves.toEqual(["module_call", { id: "a" }]);
    await expect(bridge().invoke("bad")).rejects.toEqual({ key: "error.x" });
    expect(requests.map((r) => [r.id, r.kind])).toEqual([[1, "invoke"], [2, "invoke"], [3, "invoke"]]);
    await bridge().setTheme!(null);
    await bridge().setTheme!("dark");
    expect(requests.slice(3)).toEqual([{ id: 4, kind: "set_theme", theme: null }, { id: 5, kind: "set_theme", theme: "dark" }]);
    await bridge().destroyWindow!();
    expect(requests.slice(5)).toEqual([{ id: 6, kind: "destroy_window" }]);
  });

  it("turns a refused message into a rejection with its text", async () => {
    answer = () => Promise.reject(new Error("refused: not a page of this program"));
    await expect(bridge().invoke("app_info")).rejects.toBe("refused: not a page of this program");
    answer = () => Promise.reject("plain");
    await expect(bridge().invoke("app_info")).rejects.toBe("plain");
  });

  it("ignores replies it did not ask for, repeated replies and foreign details", async () => {
    let release!: () => void;
    answer = (r) => new Promise((resolve) => (release = () => resolve(JSON.stringify({ id: r.id, ok: true, value: 1 }))));
    const settled: unknown[] = [];
    void bridge().invoke("slow").then((v) => settled.push(v));
    await flush();
    for (const detail of [JSON.stringify({ id: 99, ok: true, value: 2 }), "not json", { id: 1, ok: true, value: 3 }])
      doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail }));
    await flush();
    expect(settled).toEqual([]);
    release();
    await flush();
    await flush();
    doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id: 1, ok: true, value: 4 }) }));
    await flush();
    expect(settled).toEqual([1]);
  });

  it("hands shell events to each subscription until it is removed", async () => {
    const heard: unknown[] = [];
    const handler = (payload: unknown) => heard.push(payload);
    const first = await bridge().listen("module-event", handler);
    await bridge().listen("module-event", handler);
    await bridge().listen("navigate", () => {
      throw new Error("a failing handler stops no other");
    });
    expect(requests.filter((r) => r.kind === "listen").map((r) => r.event)).toEqual(["module-event", "module-event", "navigate"]);
    const original = console.error;
    console.error = () => {};
    try {
      world.__briskletRelay!.emit(JSON.stringify({ event: "module-event", payload: { n: 1 } }));
      world.__briskletRelay!.emit(JSON.stringify({ event: "navigate", payload: "ling" }));
      doc.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: "{broken" }));
      first();
      world.__briskletRelay!.emit(JSON.stringify({ event: "module-event", payload: { n: 2 } }));
    } finally {
      console.error = original;
    }
    expect(heard).toEqual([{ n: 1 }, { n: 1 }, { n: 2 }]);
  });

  it("is installed once and cannot be replaced", () => {
    const installed = bridge();
    installPageBridge(page, doc);
    expect(page.__brisklet).toBe(installed);
    expect(Object.isFrozen(installed)).toBe(true);
    expect(() => {
      (page as Record<string, unknown>).__brisklet = {};
    }).toThrow();
  });

  it("relays only text requests that name an id", async () => {
    for (const detail of ["{oops", 5]) doc.dispatchEvent(new CustomEvent(REQUEST_EVENT, { detail }));
    await flush();
    expect(requests).toEqual([]);
  });
});
