// The Ling page against the fake shell: pet, breaks and Ling's Hall.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { STATUS_POLL_MS } from "../../src/views/ling/status";
import { allModules } from "../fixtures/modules";
import { appInfo, browserSessions, calls, fakeConfig, pauseClock, waitForStart, type ContextOptions, type FakeConfig } from "./harness";

const sessions = browserSessions({}, { clock: true });

interface Script {
  /** Answers of `module_call` by "id.method"; a value of `{ reject }` refuses the call. */
  answers?: Record<string, unknown>;
  opened?: unknown;
}

/** Starts the main page, then scripts the module answers and shows the Ling page. */
async function openLing(config: FakeConfig, script: Script = {}, options: ContextOptions = {}): Promise<Page> {
  const { page, problems } = await sessions.open(config, options);
  await waitForStart(page);
  await page.evaluate((s) => {
    const w = window as any;
    const original = w.__brisklet.invoke;
    let opened = s.opened ?? null;
    w.__brisklet.invoke = (command: string, args: any) => {
      if (command === "take_opened_ling") {
        w.__fake.calls.push({ command, args: {} });
        const value = opened;
        opened = null;
        return Promise.resolve(value);
      }
      if (command === "module_call") {
        const key = `${args.id}.${args.method}`;
        if (s.answers && key in s.answers) {
          w.__fake.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
          const answer = s.answers[key] as any;
          if (answer && typeof answer === "object" && "reject" in answer) return Promise.reject(answer.reject);
          return Promise.resolve(JSON.parse(JSON.stringify(answer)));
        }
      }
      return original(command, args);
    };
    w.__fake.emit("navigate", "ling");
  }, script);
  await page.waitForSelector("#ling-view .ling-store");
  expect(problems.errors).toEqual([]);
  return page;
}

const emitPet = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => (window as any).__fake.emit("module-event", { module: "pet.desktop", name: n, payload: p }), [
    name,
    payload,
  ] as const);

/** Fox comes in as an imported ling: the pet's forms list it from then on. */
async function importFox(page: Page): Promise<void> {
  await page.evaluate((f) => {
    const w = window as any;
    const original = w.__brisklet.invoke;
    w.__brisklet.invoke = (command: string, args: any) =>
      command === "module_call" && args.method === "forms"
        ? (w.__fake.calls.push({ command, args }), Promise.resolve({ imported: [f] }))
        : original(command, args);
  }, fox);
  await emitPet(page, "imported", { ling: fox });
}

async function moduleCalls(page: Page, id: string) {
  return (await calls(page))
    .filter((c) => c.command === "module_call" && c.args.id === id)
    .map((c) => ({ method: c.args.method, args: c.args.args }));
}

function modulesWith(stopped: string[] = []) {
  return allModules().map((m) => (stopped.includes(m.manifest.id) ? { ...m, status: { kind: "stopped" as const } } : m));
}

// 1×1 WebP pictures as data URLs, so the cards have something to show.
const THUMB = "data:image/webp;base64,UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==";

const fox = { id: "fox", name: { en: "Fox", ja: "キツネ" }, thumb: THUMB };
const entry = (id: string, state: string, preview = THUMB, name: Record<string, string> = { en: id }) => ({
  id,
  name,
  bytes: 2_621_440,
  preview,
  state,
});

describe("ling page", () => {
  it("with the pet stopped shows the break section, the store head and the custom block, but no pet section or list", async () => {
    const page = await openLing(fakeConfig({ modules: modulesWith(["pet.desktop"]) }), {
      answers: { "reminder.break.status": { on_break: false, sitting_seconds: 119, next_break_in_seconds: 61 } },
    });
    await page.waitForFunction(() => document.querySelector(".ling-focus-status")?.textContent !== "");
    const shown = await page.evaluate(() => ({
      pet: !!document.querySelector(".ling-pet"),
      breaks: !!document.querySelector(".ling-breaks"),
      storeList: !!document.querySelector(".ling-store-list"),
      custom: document.querySelector(".ling-custom h3")?.textContent,
      status: document.querySelector(".ling-focus-status")?.textContent,
      focus: document.querySelector(".ling-focus button")?.textContent,
      actions: [...document.querySelectorAll(".ling-actions button")].map((b) => (b as HTMLElement).dataset.action),
    }));
    expect(shown).toEqual({
      pet: false,
      breaks: true,
      storeList: false,
      custom: "A Ling of your own",
      status: "Sitting for 1 minute; a nudge to move in 2 minutes",
      focus: "Start focusing",
      actions: ["preview"],
    });
    expect((await moduleCalls(page, "pet.desktop")).map((c) => c.method)).not.toContain("store");
  });

  it.each([
    { status: { focus_left_seconds: 3599 }, line: "Focusing, 59:59 left", button: "End focus", disabled: false },
    { status: { focus_left_seconds: 0.4 }, line: "Focusing, 0:00 left", button: "End focus", disabled: false },
    { status: { on_break: true, focus_left_seconds: 100 }, line: "On a break", button: "End focus", disabled: true },
    { status: {}, line: "Sitting for 0 minutes; a nudge to move in 0 minutes", button: "Start focusing", disabled: false },
  ])("reads the focus row from the status: $line", async ({ status, line, button, disabled }) => {
    const page = await openLing(fakeConfig(), { answers: { "reminder.break.status": status } });
    await page.waitForFunction((l) => document.querySelector(".ling-focus-status")?.textContent === l, line);
    const focus = page.locator(".ling-focus button");
    expect([await focus.textContent(), await focus.isDisabled()]).toEqual([button, disabled]);
  });

  it("blanks the status line when the poll fails, and a focus click calls the method and polls at once", async () => {
    const page = await openLing(fakeConfig(), {
      answers: { "reminder.break.status": { reject: { key: "error.module.not_running", params: {} } } },
    });
    await page.click(".ling-focus button");
    await page.waitForFunction(() =>
      (window as any).__fake.calls.some((c: any) => c.command === "module_call" && c.args.method === "start_focus"),
    );
    expect(await page.textContent(".ling-focus-status")).toBe("");
  });

  it("import: a cancelled dialog re-enables the button without a note; a refused call shows the error", async () => {
    const page = await openLing(fakeConfig());
    await page.click("button[data-action=import]");
    expect(await page.isDisabled("button[data-action=import]")).toBe(true);
    expect((await moduleCalls(page, "pet.desktop")).find((c) => c.method === "import")?.args).toEqual({ kind: "Ling" });
    await emitPet(page, "import_cancelled", {});
    expect(await page.isDisabled("button[data-action=import]")).toBe(false);
    expect(await page.locator(".ling-note").count()).toBe(0);

    // A damaged file of the person's own says so in plain words, and offers nothing it cannot give.
    await emitPet(page, "import_failed", { error: { key: "error.ling.bad_package", params: { detail: "frames [34, 0, 0], expected [35, 0, 0]" } } });
    expect(await page.textContent(".ling-note.error")).toBe("This Ling file is damaged, so it can't be used.");
  });

  it("a failed import's error goes once another form is chosen", async () => {
    const page = await openLing(fakeConfig());
    await importFox(page);
    await page.waitForSelector(".picture[data-value=tabby]");
    await page.click("button[data-action=import]");
    await emitPet(page, "import_failed", { error: { key: "error.ling.bad_package", params: { detail: "x" } } });
    await page.waitForSelector(".ling-note.error");
    await page.click(".picture[data-value=tabby]");
    await page.waitForFunction(() => document.querySelector(".picture[data-value=tabby]")?.getAttribute("aria-checked") === "true");
    await page.waitForFunction(() => document.querySelector(".ling-note.error") === null);
  });

  it("an imported ling becomes the form, and removing it switches back to the built-in form first", async () => {
    const page = await openLing(fakeConfig(), { answers: { "pet.desktop.forms": { imported: [] } } });
    await importFox(page);
    await page.waitForSelector("button[data-action=remove]");
    expect(await page.textContent(".ling-note")).toBe("\u2068Fox\u2069 is here!");
    expect(await page.textContent("button[data-action=remove]")).toBe("Remove \u2068Fox\u2069");
    expect(await page.getAttribute(".picture[data-value=fox]", "aria-checked")).toBe("true");

    await page.click("button[data-action=remove]");
    await page.click("dialog.confirm button.primary");
    await page.waitForFunction(() =>
      (window as any).__fake.calls.some((c: any) => c.command === "module_call" && c.args.method === "remove"),
    );
    const order = (await calls(page))
      .filter((c) => (c.command === "set_module_choice" && c.args.choice === "form") || c.args.method === "remove")
      .map((c) => (c.command === "set_module_choice" ? `form=${c.args.value}` : `remove ${(c.args.args as any).id}`));
    expect(order).toEqual(["form=fox", "form=tabby", "remove fox"]);
  });

  // A ling's name comes from its package or the store: the Arabic letter mark and zero-width
  // characters are shown, and the name stands isolated in our sentences.
  it("shows a ling's name from outside with its invisible characters made visible", async () => {
    const odd = { id: "odd", name: { en: "\u061C2024\u200B Fo\u200Dx\uFEFF" }, thumb: THUMB };
    const shown = "[U+061C]2024[U+200B] Fo[U+200D]x[U+FEFF]";
    const page = await openLing(fakeConfig(), { answers: { "pet.desktop.forms": { imported: [] } } });
    await page.evaluate((f) => {
      const w = window as any;
      const original = w.__brisklet.invoke;
      w.__brisklet.invoke = (command: string, args: any) =>
        command === "module_call" && args.method === "forms" ? Promise.resolve({ imported: [f] }) : original(command, args);
    }, odd);
    await emitPet(page, "imported", { ling: odd });
    await emitPet(page, "store", { lings: [entry("odd", "here", THUMB, odd.name)] });
    await page.waitForSelector("button[data-action=remove]");
    expect(await page.textContent(".ling-note")).toBe(`\u2068${shown}\u2069 is here!`);
    expect(await page.textContent("button[data-action=remove]")).toBe(`Remove \u2068${shown}\u2069`);
    expect(await page.textContent(".picture[data-value=odd] span")).toBe(shown);
    expect(await page.textContent(".ling-card[data-id=odd] .ling-card-name")).toBe(shown);
    await page.click("button[data-action=remove]");
    expect(await page.textContent("dialog.confirm h2")).toBe(`Remove \u2068${shown}\u2069`);
    expect(await page.textContent("#ling-view")).not.toMatch(/[\u061C\u200B\u200D\uFEFF]/);
  });

  it("store: a failure before any list offers a retry with refresh; after a list it changes nothing", async () => {
    const page = await openLing(fakeConfig());
    expect(await page.textContent(".ling-store-list")).toBe("Opening Ling's Hall…");
    await emitPet(page, "store_failed", { error: { key: "error.network.timed_out", params: { detail: "curl: (28) Operation timed out" } } });
    expect(await page.textContent(".ling-store-failed")).toBe("Ling's Hall can't be reached right now.");
    // Our sentence alone; curl's own line only on hover.
    expect(await page.textContent(".ling-store-failed + .error")).toBe(
      "The server stopped answering, or answered too slowly, so Brisklet gave up. Try again later.",
    );
    expect(await page.getAttribute(".ling-store-failed + .error", "title")).toBe("curl: (28) Operation timed out");
    await page.click(".ling-store-list button");
    const stores = (await moduleCalls(page, "pet.desktop")).filter((c) => c.method === "store").map((c) => c.args);
    expect(stores).toEqual([{ refresh: false }, { refresh: true }]);

    await emitPet(page, "store", { lings: [entry("owl", "new")] });
    await emitPet(page, "store_failed", { error: { key: "error.network.failed", params: { detail: "x" } } });
    expect(await page.locator(".ling-card").count()).toBe(1);
    expect(await page.locator(".ling-store-failed").count()).toBe(0);
  });

  it("store cards: pictures, states, downloads and their failures", async () => {
    const modules = allModules();
    modules.find((m) => m.manifest.id === "pet.desktop")!.choices.form = "fox";
    const page = await openLing(fakeConfig({ modules }));
    await emitPet(page, "store", {
      lings: [
        entry("fox", "here"),
        entry("owl", "here", ""),
        entry("cat", "update"),
        entry("emu", "new", THUMB, { "zh-CN": "鸸鹋" }),
        entry("yak", "new", THUMB, {}),
        entry("xss", "new", THUMB, { en: "<img src=x onerror=alert(1)>" }),
      ],
    });
    const cards = () =>
      page.$$eval(".ling-card", (all) =>
        all.map((c) => {
          const button = c.querySelector("button")!;
          return [
            (c as HTMLElement).dataset.id,
            c.querySelector(".ling-card-name")?.textContent,
            !!c.querySelector("img"),
            button.textContent,
            button.disabled,
          ];
        }),
      );
    expect(await cards()).toEqual([
      ["fox", "fox", true, "In use", true],
      ["owl", "owl", false, "Use", false],
      ["cat", "cat", true, "Update", false],
      ["emu", "鸸鹋", true, "Download", false],
      ["yak", "yak", true, "Download", false],
      ["xss", "<img src=x onerror=alert(1)>", true, "Download", false],
    ]);
    expect(await page.textContent(".ling-card[data-id=cat] .ling-card-size")).toBe("2.5 MiB");

    await page.click(".ling-card[data-id=cat] button");
    expect(await page.isDisabled(".ling-card[data-id=cat] button")).toBe(true);
    expect(await page.textContent(".ling-card[data-id=cat] button")).toBe("Downloading…");
    await emitPet(page, "download_failed", { id: "cat", error: { key: "error.ling.download_broken", params: {} } });
    expect(await page.isDisabled(".ling-card[data-id=cat] button")).toBe(false);
    expect(await page.textContent(".ling-card[data-id=cat] .ling-card-error")).toBe(
      "The Ling didn't download completely. Please try again.",
    );
    expect(await page.getAttribute(".ling-card[data-id=cat] .ling-card-error", "title")).toBeNull();
    // A body over the cap reads the same whether the server sent its length (curl refused it) or not.
    for (const detail of ["curl: (63) Maximum file size exceeded", "response too large"]) {
      await emitPet(page, "download_failed", { id: "cat", error: { key: "error.network.too_large", params: { detail } } });
      expect(await page.textContent(".ling-card[data-id=cat] .ling-card-error")).toBe(
        "The server sent more than Brisklet takes from it, so Brisklet stopped.",
      );
      expect(await page.getAttribute(".ling-card[data-id=cat] .ling-card-error", "title")).toBe(detail);
    }

    await page.click(".ling-card[data-id=owl] button");
    await page.waitForFunction(() =>
      (window as any).__fake.calls.some((c: any) => c.command === "set_module_choice" && c.args.value === "owl"),
    );
  });

  it("a download that arrives welcomes the ling and asks for the store again", async () => {
    const page = await openLing(fakeConfig());
    await emitPet(page, "store", { lings: [entry("fox", "new")] });
    await page.click(".ling-card[data-id=fox] button");
    await emitPet(page, "downloaded", { ling: fox });
    await page.waitForFunction(() => document.querySelector(".ling-note")?.textContent === "\u2068Fox\u2069 is here!");
    const pet = await moduleCalls(page, "pet.desktop");
    expect(pet.filter((c) => c.method === "download").map((c) => c.args)).toEqual([{ id: "fox" }]);
    await page.waitForFunction(
      () =>
        (window as any).__fake.calls.filter((c: any) => c.command === "module_call" && c.args.method === "store")
          .length >= 2,
    );
    expect((await calls(page)).some((c) => c.command === "set_module_choice" && c.args.value === "fox")).toBe(true);
  });

  it.each([
    { opened: { ling: { id: "emu", name: { "zh-CN": "鸸鹋" }, thumb: THUMB } }, note: "\u2068鸸鹋\u2069 がやって来ました！", error: false },
    { opened: { ling: { id: "emu", name: {}, thumb: THUMB } }, note: "\u2068emu\u2069 がやって来ました！", error: false },
    { opened: { error: { key: "error.ling.not_a_package", params: {} } }, note: "これは Ling ファイル（.ling）ではありません。", error: true },
  ])("takes an opened ling once: $note", async ({ opened, note, error }) => {
    const page = await openLing(fakeConfig({ appInfo: appInfo({ language: "ja" }) }), { opened });
    await page.waitForSelector(".ling-note");
    expect([await page.textContent(".ling-note"), (await page.getAttribute(".ling-note", "class"))!.includes("error")]).toEqual([
      note,
      error,
    ]);
    const commands = (await calls(page)).map((c) => c.command);
    expect(commands.lastIndexOf("list_modules")).toBeGreaterThan(commands.indexOf("take_opened_ling"));
  });

  it("in pro mode shows the in-pro switch; the switch groups leave nothing out", async () => {
    const page = await openLing(fakeConfig({ appInfo: appInfo({ mode: "pro" }) }));
    const groups = await page.$$eval(".ling-group", (all) =>
      all.map((g) => [
        (g as HTMLElement).dataset.group,
        [...g.querySelectorAll("input")].map((i) => (i as HTMLElement).dataset.toggle),
      ]),
    );
    expect(groups).toEqual([
      ["ling.moving", ["wander", "roam_screens", "in_fullscreen", "react_pointer", "fade_under_pointer"]],
      ["ling.moods", ["map_away", "map_busy", "map_disk", "map_night"]],
      ["ling.head_alerts", ["pet_alert", "pet_alert"]],
    ]);
    expect(await page.locator(".ling-pro-note input[data-toggle=in_pro]").count()).toBe(1);
  });

  it("hiding the page stops the status poll", async () => {
    const page = await openLing(fakeConfig(), { answers: { "reminder.break.status": {} } }, { clock: true });
    await pauseClock(page);
    const polls = () =>
      page.evaluate(
        () =>
          (window as any).__fake.calls.filter((c: any) => c.command === "module_call" && c.args.method === "status" && c.args.id === "reminder.break").length,
      );
    const shown = await polls();
    await page.clock.runFor(STATUS_POLL_MS);
    expect(await polls()).toBe(shown + 1);
    await page.evaluate(() => (window as any).__fake.emit("navigate", "settings"));
    await page.waitForFunction(() => document.getElementById("ling-view")!.hidden);
    const hidden = await polls();
    await page.clock.runFor(10 * STATUS_POLL_MS);
    expect(await polls()).toBe(hidden);
  });

  it("store: a placeholder until the preview arrives, and long names cut with the whole name on hover", async () => {
    const page = await openLing(fakeConfig());
    const long = "Long".repeat(25000);
    await emitPet(page, "store", { lings: [entry("owl", "new", ""), entry("yak", "new", THUMB, { en: long })] });
    expect(await page.locator(".ling-card[data-id=owl] .ling-card-placeholder").count()).toBe(1);
    expect(await page.locator(".ling-card[data-id=owl] img").count()).toBe(0);
    await page.click(".ling-card[data-id=owl] button");
    await emitPet(page, "store_preview", { id: "owl", preview: THUMB });
    expect(await page.getAttribute(".ling-card[data-id=owl] img.ling-card-picture", "src")).toBe(THUMB);
    expect(await page.locator(".ling-card[data-id=owl] .ling-card-placeholder").count()).toBe(0);
    expect(await page.textContent(".ling-card[data-id=owl] button")).toBe("Downloading…");
    await emitPet(page, "store_preview", { id: "nobody", preview: THUMB });

    const yak = await page.$eval(".ling-card[data-id=yak]", (card) => {
      const name = card.querySelector<HTMLElement>(".ling-card-name")!;
      return { text: name.textContent!, title: name.title, height: card.getBoundingClientRect().height, window: window.innerHeight };
    });
    expect(yak.title).toBe(long);
    expect([...yak.text].length).toBeLessThanOrEqual(60);
    expect(yak.text.endsWith("…")).toBe(true);
    expect(yak.height).toBeLessThan(yak.window / 2);
  });

  // Every answer the page gets draws the page again; a card whose offer, state and language are
  // the same is the card drawn before, so a Hall of many offers costs one drawing of each.
  it("store: a Hall of 1,000 offers draws each card once", async () => {
    const page = await openLing(fakeConfig());
    const lings = Array.from({ length: 1000 }, (_, i) => entry(`ling${i}`, "new", ""));
    await emitPet(page, "store", { lings });
    expect(await page.locator(".ling-card").count()).toBe(1000);
    await page.evaluate(() => {
      (window as any).__cards = [...document.querySelectorAll(".ling-card")];
    });
    const redrawn = () =>
      page.evaluate(() => {
        const before: Element[] = (window as any).__cards;
        const now = [...document.querySelectorAll(".ling-card")];
        return { count: now.length, redrawn: now.filter((card, i) => card !== before[i]).map((c) => (c as HTMLElement).dataset.id) };
      });
    // The same list again (an open that joined the fetch), a preview, an import's end: each draws the page.
    await emitPet(page, "store", { lings });
    await emitPet(page, "store_preview", { id: "ling7", preview: THUMB });
    await emitPet(page, "import_cancelled", {});
    expect(await redrawn()).toEqual({ count: 1000, redrawn: [] });
    expect(await page.getAttribute(".ling-card[data-id=ling7] img", "src")).toBe(THUMB);
    // A download changes one card: only that one is drawn again.
    await page.click(".ling-card[data-id=ling3] button");
    expect(await page.textContent(".ling-card[data-id=ling3] button")).toBe("Downloading…");
    expect(await redrawn()).toEqual({ count: 1000, redrawn: ["ling3"] });
  });

  it("store: one card per id, the offers left out named under the list", async () => {
    const page = await openLing(fakeConfig());
    const left = Array.from({ length: 7 }, (_, i) => ({ id: "fox", name: { en: `Fox ${i + 2}` } }));
    // The module leaves repeated ids out; a list that still held one draws its first offer only.
    await emitPet(page, "store", {
      lings: [entry("fox", "new", THUMB, { en: "Fox one" }), entry("fox", "here", "", { en: "Fox two" }), entry("owl", "new")],
      left_out: left,
    });
    expect(await page.$$eval(".ling-card", (all) => all.map((c) => c.querySelector(".ling-card-name")!.textContent))).toEqual([
      "Fox one",
      "owl",
    ]);
    expect(await page.textContent(".ling-card[data-id=fox] button")).toBe("Download");
    const note = await page.$eval(".ling-left-out", (n) => ({
      text: n.querySelector("p")!.textContent,
      items: [...n.querySelectorAll("li")].map((li) => li.textContent),
    }));
    expect(note).toEqual({
      text: "7 Lings are left out of the list: Lings above them have the same ids.",
      items: ["Fox 2", "Fox 3", "Fox 4", "Fox 5", "Fox 6", "2 more"],
    });
    await emitPet(page, "store", { lings: [entry("owl", "new")] });
    expect(await page.locator(".ling-left-out").count()).toBe(0);
  });

  it("store: a preview the engine cannot draw shows the placeholder, never a broken picture", async () => {
    const page = await openLing(fakeConfig());
    await emitPet(page, "store", { lings: [entry("owl", "new", "data:image/webp;base64,UklGRiQAAABXRUJQVlA4WAoAAAAAAAAAPwAAPwAA")] });
    await page.waitForSelector(".ling-card[data-id=owl] .ling-card-placeholder");
    expect(await page.locator(".ling-card[data-id=owl] img").count()).toBe(0);
    await emitPet(page, "store_preview", { id: "owl", preview: "data:image/webp;base64,AAAA" });
    await page.waitForSelector(".ling-card[data-id=owl] .ling-card-placeholder");
    expect(await page.locator(".ling-card[data-id=owl] img").count()).toBe(0);
  });
});
