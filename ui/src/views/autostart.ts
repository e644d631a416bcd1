// The Startup pane: what starts on its own, its signatures, and the entries the watch found new.
import { api, onModuleEvent, platformKey, translate } from "../shared";
import { keepingFocus } from "../shared/focus";
import { isolatedName } from "../shared/names";
import { element, infoButton, showError } from "../main/widgets";
import { errorLine, formatDateTime, listOf, nameLine, tag, toolbarButton } from "./security/common";

const ITEMS = "autostart.items";
const WATCH = "autostart.watch";

export interface Signature {
  state: "valid" | "unsigned" | "invalid";
  signer?: string | null;
  catalog?: boolean;
  reason?: string;
}

export interface AutostartItem {
  kind: string;
  label: string;
  developer: string | null;
  app_name: string | null;
  program: string | null;
  program_exists: boolean;
  program_in_trash: boolean;
  location: string;
  reveal: string | null;
  run_at_load: boolean;
  keep_alive: boolean;
  interval_seconds: number | null;
  enabled: boolean;
  running: boolean | null;
  signature: Signature | null;
  /** The interpreter or launcher the command runs, when it runs one. */
  interpreter?: string | null;
  /** Why the command cannot be read for certain ("inline_code", "unknown_option", "unknown_wrapper",
   * "renamed_link", "path_shadow", "unread_line", "environment"): no verdict, and a missing program
   * is no leftover. */
  unsure?: string | null;
  /** What the reason names: the setting not read ("ExecSearchPath=", "%c"), or what a launcher starts. */
  unsure_detail?: string | null;
  /** The shell's own command a cron line runs; the shell is then the program. */
  builtin?: string | null;
  /** When it runs, as its file writes it, where that is no single interval. */
  schedule?: string | null;
  /** The command line as the entry writes it. */
  command?: string | null;
  /** Why the entry's file was not read. */
  skipped?: string | null;
  /** For a "too_many" row: how many entries of the folder were not looked at. */
  left_out?: number | null;
}

export interface NewItem {
  kind: string;
  label: string;
  app_name: string | null;
  program: string | null;
  location: string;
  signature: Signature | null;
  seen: number;
}

const KINDS = ["login_item", "user_agent", "global_agent", "daemon", "scheduled_task"];

export function pendingKey(item: { location: string; program: string | null; app_name?: string | null }): string {
  // Two entries of one file may run one program (two lines of a crontab): their names tell them apart.
  return `${item.location}|${item.program ?? ""}|${item.app_name ?? ""}`;
}

/** Reasons whose text has a form naming what took the verdict away. */
const NAMED_REASONS = new Set(["unknown_wrapper", "environment", "unknown_option"]);

/** A setting or a launcher not read here: which file runs is not known, so the entry is not checked. */
function unread(item: AutostartItem): boolean {
  return item.unsure === "unread_key" || item.unsure === "unknown_wrapper";
}

function missing(item: AutostartItem): boolean {
  return !item.skipped && !item.unsure && (!item.program_exists || item.program_in_trash);
}

/** 0 invalid signature, 1 missing program, 2 unsigned, 3 otherwise. */
export function rowRank(item: AutostartItem): number {
  if (item.signature?.state === "invalid") return 0;
  if (missing(item)) return 1;
  if (item.signature?.state === "unsigned") return 2;
  return 3;
}

/** Minutes of an interval badge: at least 1, rounded. */
export function intervalMinutes(seconds: number): number {
  return Math.max(1, Math.round(seconds / 60));
}

const INTERVAL_UNITS: [string, string, number][] = [
  ["autostart.badge.interval_weeks", "weeks", 7 * 24 * 60],
  ["autostart.badge.interval_days", "days", 24 * 60],
  ["autostart.badge.interval_hours", "hours", 60],
];

/** The badge of an interval, in the largest unit it is a whole number of: weeks, days, hours or minutes. */
export function intervalBadge(seconds: number): [string, Record<string, unknown>] {
  const minutes = intervalMinutes(seconds);
  for (const [key, name, size] of INTERVAL_UNITS) {
    if (minutes % size === 0) return [key, { [name]: minutes / size }];
  }
  return ["autostart.badge.interval", { minutes }];
}

/** The badges of a row as [key, tone, parameters]. */
export function badges(item: AutostartItem, isNew: boolean): [string, string, Record<string, unknown>?][] {
  const out: [string, string, Record<string, unknown>?][] = [];
  const state = item.signature?.state;
  if (isNew) out.push(["autostart.badge.new", "attention"]);
  if (item.skipped) {
    out.push(["autostart.badge.skipped", "failure"]);
    return out;
  }
  if (item.unsure) out.push([unread(item) ? "autostart.badge.not_checked" : "autostart.badge.inline_code", "attention"]);
  if (state === "invalid") out.push(["autostart.badge.invalid", "failure"]);
  // A leftover is said only of a program read for certain.
  if (missing(item)) out.push([item.program_in_trash ? "autostart.badge.in_trash" : "autostart.badge.missing", "failure"]);
  if (item.enabled !== true) out.push(["autostart.badge.disabled", "stopped"]);
  if (state === "unsigned") out.push(["autostart.badge.unsigned", "attention"]);
  if (item.running === true) out.push(["autostart.badge.running", "running"]);
  if (item.keep_alive) out.push(["autostart.badge.keep_alive", "attention"]);
  if (item.run_at_load && item.kind !== "login_item") out.push(["autostart.badge.run_at_load", "plain"]);
  if (item.interval_seconds) {
    const [key, params] = intervalBadge(item.interval_seconds);
    out.push([key, "plain", params]);
  }
  return out;
}

/** The describing text of a signature, or null. */
export function signatureText(signature: Signature | null | undefined): string | null {
  if (!signature) return null;
  if (signature.state === "valid") {
    if (!signature.signer) return translate("autostart.signature.valid_anonymous");
    const key = signature.catalog ? "autostart.signature.valid_catalog" : "autostart.signature.valid";
    return translate(key, { signer: isolatedName(signature.signer) });
  }
  if (signature.state === "invalid" && signature.signer) {
    return translate("autostart.signature.claimed", { signer: isolatedName(signature.signer) });
  }
  return null;
}

function bannerSignature(signature: Signature | null): string | null {
  if (signature?.state === "unsigned") return translate("autostart.badge.unsigned");
  if (signature?.state === "invalid" && !signature.signer) return translate("autostart.badge.invalid");
  return signatureText(signature);
}

export class AutostartView {
  private items: AutostartItem[] = [];
  private loaded = false;
  private checking = false;
  private fresh = new Map<string, NewItem>();
  private failure: unknown = null;

  constructor(private readonly section: HTMLElement) {
    void onModuleEvent(WATCH, (name) => {
      if ((name === "new" || name === "acknowledged") && this.loaded) {
        void this.loadFresh().then(() => this.render());
      }
    });
    void onModuleEvent(ITEMS, (name, payload) => {
      if (name !== "signatures") return;
      if (!this.checking || !Array.isArray(payload) || payload.length !== this.items.length) return;
      payload.forEach((signature, index) => {
        this.items[index].signature = (signature as Signature | null) ?? null;
      });
      this.checking = false;
      this.render();
    });
  }

  show(): void {
    if (this.loaded) this.render();
    else void this.refresh();
  }

  async refresh(): Promise<void> {
    await this.loadFresh();
    try {
      this.items = listOf<AutostartItem>(await api.moduleCall(ITEMS, "list"));
      this.loaded = true;
      this.failure = null;
      this.checking = this.items.some((item) => item.program_exists && !item.unsure && !item.skipped);
    } catch (error) {
      this.failure = error;
    }
    this.render();
  }

  async loadFresh(): Promise<void> {
    const fresh = new Map<string, NewItem>();
    try {
      const pending = listOf<NewItem>(await api.moduleCall(WATCH, "pending"));
      for (const item of pending) fresh.set(pendingKey(item), item);
    } catch {
      // No pending list: nothing shows as new.
    }
    this.fresh = fresh;
  }

  async acknowledge(): Promise<void> {
    await api.moduleCall(WATCH, "acknowledge").catch(() => {});
    this.fresh = new Map();
    this.render();
  }

  render(): void {
    if (this.failure !== null) {
      const failure = errorLine(this.failure);
      keepingFocus(this.section, () => this.section.replaceChildren(failure));
      return;
    }
    const parts: HTMLElement[] = [this.toolbar()];
    if (this.loaded) {
      parts.push(this.summary());
      if (this.fresh.size > 0) parts.push(this.banner());
      const signatures = this.signatureLine();
      if (signatures) parts.push(signatures);
      parts.push(...this.sections());
      if (this.items.length === 0) parts.push(element("p", "pane-empty muted", translate("autostart.empty")));
    }
    // Refresh and the other controls are drawn anew: the focus stays on the one used.
    keepingFocus(this.section, () => this.section.replaceChildren(...parts));
  }

  private toolbar(): HTMLElement {
    const bar = element("div", "pane-toolbar");
    bar.append(
      toolbarButton(translate("autostart.refresh"), () => void this.refresh()),
      toolbarButton(translate("autostart.open_settings"), () => {
        api.moduleCall(ITEMS, "open_settings").catch(showError);
      }),
      // One tip for the pane: what it lists, then how login items are turned off.
      infoButton(`${translate("autostart.intro")}\n\n${translate("autostart.login_items_note")}`),
    );
    return bar;
  }

  private summary(): HTMLElement {
    const leftovers = this.items.filter(missing).length;
    return element(
      "p",
      "pane-summary",
      translate("autostart.summary", { count: this.items.length, leftovers }),
    );
  }

  private banner(): HTMLElement {
    const box = element("div", "new-banner");
    box.setAttribute("role", "status");
    box.append(element("strong", undefined, translate("autostart.new.banner", { count: this.fresh.size })));
    for (const item of this.fresh.values()) {
      const line = element("div", "new-line");
      const head = element("div");
      head.append(
        nameLine("strong", undefined, item.app_name || item.label),
        document.createTextNode(` · ${translate(`autostart.kind.${item.kind}`)}`),
      );
      const seen = translate("autostart.new.seen", { time: formatDateTime(item.seen) });
      const signature = bannerSignature(item.signature);
      line.append(
        head,
        element("div", "row-detail muted", signature ? `${signature} · ${seen}` : seen),
        nameLine("div", "row-detail muted", item.program || item.label),
      );
      box.append(line);
    }
    const button = toolbarButton(translate("autostart.new.acknowledge"), () => void this.acknowledge());
    box.append(button);
    return box;
  }

  private signatureLine(): HTMLElement | null {
    if (this.checking) return element("p", "muted signature-line", translate("autostart.signature_checking"));
    const states = this.items.map((item) => item.signature?.state);
    if (!states.some((state) => state !== undefined)) return null;
    const count = (state: string) => states.filter((s) => s === state).length;
    // Every entry is counted by its verdict: those with no signature to check say why.
    const noVerdict = this.items.filter((item) => !item.signature);
    const notSigned = noVerdict.filter((item) => item.unsure && !unread(item)).length;
    const notChecked = noVerdict.length - notSigned;
    const parts = [
      translate("autostart.signature_summary", {
        valid: count("valid"),
        unsigned: count("unsigned"),
        invalid: count("invalid"),
      }),
    ];
    if (notSigned > 0) parts.push(translate("autostart.signature_summary.not_signed", { count: notSigned }));
    if (notChecked > 0) parts.push(translate("autostart.signature_summary.not_checked", { count: notChecked }));
    const line = element("p", "muted signature-line", parts.join(" · "));
    line.append(document.createTextNode(" "), infoButton(translate("autostart.signature_note")));
    return line;
  }

  private sections(): HTMLElement[] {
    const out: HTMLElement[] = [];
    for (const kind of KINDS) {
      const rows = this.items.map((item, index) => ({ item, index })).filter(({ item }) => item.kind === kind);
      if (rows.length === 0) continue;
      const ranked = rows
        .map((row) => ({ ...row, isNew: this.fresh.has(pendingKey(row.item)) }))
        .sort((a, b) => Number(b.isNew) - Number(a.isNew) || rowRank(a.item) - rowRank(b.item));
      const section = element("section", "kind-section");
      section.dataset.kind = kind;
      const heading = element("h3", undefined, translate(`autostart.kind.${kind}`));
      heading.append(infoButton(translate(`autostart.kind_hint.${kind}`)));
      const list = element("div", "pane-list");
      for (const row of ranked) list.append(this.row(row.item, row.index, row.isNew));
      section.append(heading, list);
      out.push(section);
    }
    return out;
  }

  private row(item: AutostartItem, index: number, isNew: boolean): HTMLElement {
    const invalid = item.signature?.state === "invalid";
    const row = element("div", missing(item) || invalid ? "pane-row leftover" : "pane-row");
    row.dataset.index = String(index);
    const head = element("div", "row-head");
    head.append(nameLine("span", "row-name", item.app_name || item.label));
    const tags = element("span", "tags");
    for (const [key, tone, params] of badges(item, isNew)) {
      const badge = tag(translate(key, params), tone);
      badge.dataset.badge = key;
      tags.append(badge);
    }
    head.append(tags);
    row.append(head);
    row.append(nameLine("p", "row-detail muted", item.label));
    if (item.skipped) {
      row.append(nameLine("p", "row-detail muted", item.location));
      row.append(element("p", "explain", translate(`autostart.skipped.${item.skipped}`, { count: item.left_out ?? 0 })));
      return row;
    }
    row.append(
      item.program === null
        ? element("p", "row-detail muted", translate("autostart.no_program"))
        : nameLine("p", "row-detail muted", item.program),
    );
    if (item.schedule && !item.interval_seconds) {
      row.append(element("p", "row-detail muted", translate("autostart.schedule", { schedule: isolatedName(item.schedule) })));
    }
    if (item.unsure) {
      // What it runs as written, and why no verdict is given for it.
      if (item.command) row.append(nameLine("p", "row-detail muted command", item.command));
      const interpreter = isolatedName(item.interpreter ?? item.program ?? "");
      const program = isolatedName(item.program ?? "");
      const detail = isolatedName(item.unsure_detail ?? "");
      // A reason that names what took the verdict (the variable, the option) says which.
      const named = item.unsure_detail && NAMED_REASONS.has(item.unsure);
      const key = named ? `autostart.explain.${item.unsure}_named` : `autostart.explain.${item.unsure}`;
      row.append(element("p", "explain", translate(key, { interpreter, program, key: detail, runs: detail })));
    } else if (item.builtin) {
      row.append(element("p", "row-detail muted", translate("autostart.run_builtin", { builtin: isolatedName(item.builtin) })));
    } else if (item.interpreter) {
      row.append(element("p", "row-detail muted", translate("autostart.run_by", { interpreter: isolatedName(item.interpreter) })));
    }
    const signature = item.signature;
    const vouched = signature?.state === "valid" && signature.signer === item.developer;
    if (item.developer && !vouched) {
      row.append(element("p", "row-detail muted developer", translate("autostart.developer", { developer: isolatedName(item.developer) })));
    }
    const described = signatureText(signature);
    if (described) row.append(element("p", "row-detail muted", described));
    if (item.reveal !== null) {
      const reveal = element("button", "link", translate(platformKey("disk.reveal")));
      reveal.type = "button";
      reveal.addEventListener("click", () => {
        api.moduleCall(ITEMS, "reveal", { index }).catch(showError);
      });
      row.append(reveal);
    }
    if (invalid) row.append(element("p", "explain", translate(`autostart.invalid.${signature?.reason ?? "other"}`)));
    if (missing(item)) {
      row.append(
        element("p", "explain", translate(item.program_in_trash ? "autostart.explain.in_trash" : "autostart.explain.missing")),
      );
    }
    return row;
  }
}
