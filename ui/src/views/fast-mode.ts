// Fast mode's offer: one state per page, fed by the "fast" events of the disk and search
// modules, with the chip the Disk and Search views place and the switch of the settings page.
import { api, onModuleEvent, toMessage, translate, translateMessage } from "../shared";
import type { Message } from "../shared";
import { element } from "../main/widgets";

const MODULES = ["disk.usage", "search.files"] as const;
const DECLINED = "error.elevated.declined";

export type OfferKind = "search" | "scan";

interface FastPayload {
  enabled?: unknown;
  waiting?: unknown;
  error?: unknown;
}

/** One state per page: every `new FastModeState()` answers the page's one instance. */
export class FastModeState {
  private static shared: FastModeState | null = null;

  available = false;
  enabled = false;
  waiting = false;
  error: Message | null = null;
  /** The user asked for fast mode and the outcome is pending. */
  clicked = false;
  /** Fast mode came on from this page's chip or switch: the chip's place says so. */
  turnedOn = false;

  private started: Promise<void> | null = null;
  /** How many "fast" events came so far: a status asked for before the last of them is older. */
  private heard = 0;
  private readonly changeListeners: Array<() => void> = [];
  private readonly switchedOnListeners: Array<() => void> = [];

  constructor() {
    if (FastModeState.shared) return FastModeState.shared;
    FastModeState.shared = this;
  }

  /** Listens to both modules' "fast" events and reads the status once; later calls do nothing more. */
  init(): Promise<void> {
    if (!this.started) {
      this.started = (async () => {
        await Promise.all(
          MODULES.map((id) =>
            onModuleEvent(id, (name, payload) => {
              if (name === "fast") this.onFast((payload ?? {}) as FastPayload);
            }).catch(() => {}),
          ),
        );
        await this.refresh();
      })();
    }
    return this.started;
  }

  onChange(callback: () => void): void {
    this.changeListeners.push(callback);
  }

  /** Called when fast mode came on after the user asked for it. */
  onSwitchedOn(callback: () => void): void {
    this.switchedOnListeners.push(callback);
  }

  /** Reads the status through `moduleId` (both modules answer the same process-wide status). */
  async refresh(moduleId: string = "disk.usage"): Promise<void> {
    const heard = this.heard;
    try {
      const status = (await api.moduleCall(moduleId, "fast_status")) as { available?: unknown; enabled?: unknown };
      // An event that came while the status was asked for tells what is newer than the answer.
      if (this.heard !== heard) return;
      const available = status?.available === true;
      const enabled = status?.enabled === true;
      if (available !== this.available || enabled !== this.enabled) {
        this.available = available;
        this.enabled = enabled;
        this.notify();
      }
    } catch {
      // The status stays as it was.
    }
  }

  async enable(moduleId: string): Promise<void> {
    this.waiting = true;
    this.clicked = true;
    this.error = null;
    this.notify();
    try {
      await api.moduleCall(moduleId, "enable_fast");
    } catch (failure) {
      this.waiting = false;
      this.clicked = false;
      this.error = toMessage(failure);
      this.notify();
    }
  }

  async disable(moduleId: string): Promise<void> {
    this.error = null;
    try {
      await api.moduleCall(moduleId, "disable_fast");
    } catch (failure) {
      this.error = toMessage(failure);
    }
    await this.refresh();
    this.notify();
  }

  /** The chip that offers fast mode, or null when there is nothing to offer. */
  offer(kind: OfferKind, moduleId: string, note?: string): HTMLElement | null {
    if (this.available && this.enabled && this.turnedOn && !this.waiting) {
      const done = element("div", "fast-offer");
      const line = element("p", "fast-on", translate("fast.on"));
      line.setAttribute("role", "status");
      // The chip's twin: a person who used the chip finds the focus here once it is done.
      line.dataset.twin = "fast-offer";
      line.tabIndex = -1;
      done.append(line);
      return done;
    }
    if (!this.available || (this.enabled && !this.waiting && !this.clicked)) return null;
    const box = element("div", "fast-offer");
    const chip = element("button", "chip fast-chip", translate(this.waiting ? "fast.waiting" : `fast.${kind}.chip`));
    chip.type = "button";
    chip.dataset.twin = "fast-offer";
    // Waiting, the chip keeps the focus a person gave it (a disabled button would drop it to the
    // page) and only says it is not to be used now.
    if (this.waiting) chip.setAttribute("aria-disabled", "true");
    chip.addEventListener("click", () => {
      if (!this.waiting) void this.enable(moduleId);
    });
    box.append(chip);
    if (note && !this.enabled) box.append(element("p", "fast-note muted", translate(note)));
    if (this.error && this.error.key !== DECLINED) box.append(element("p", "fast-error error", translateMessage(this.error)));
    return box;
  }

  /** The settings page's switch, or null while no local NTFS volume is mounted and answers. */
  settingsSwitch(moduleId: string): HTMLElement | null {
    if (!this.available) return null;
    const row = element("label", "switch-row fast-setting");
    const input = element("input", "switch");
    input.type = "checkbox";
    input.setAttribute("role", "switch");
    input.checked = this.enabled;
    input.disabled = this.waiting;
    input.dataset.fast = "setting";
    input.addEventListener("change", () => {
      if (input.checked) void this.enable(moduleId);
      else void this.disable(moduleId);
    });
    row.append(element("span", "switch-text", translate("fast.setting")), input);
    const parts: HTMLElement[] = [row];
    if (this.error && this.error.key !== DECLINED) parts.push(element("p", "fast-error error", translateMessage(this.error)));
    if (parts.length === 1) return row;
    const block = element("div", "fast-setting-block");
    block.append(...parts);
    return block;
  }

  private onFast(payload: FastPayload): void {
    this.heard += 1;
    this.waiting = payload.waiting === true;
    this.enabled = payload.enabled === true;
    this.error = payload.error === undefined || payload.error === null ? null : toMessage(payload.error);
    // The outcome ends what the click started, so the redraw already shows it.
    const asked = this.clicked && !this.waiting;
    if (!this.waiting) this.clicked = false;
    this.turnedOn = (this.turnedOn || (asked && this.enabled)) && this.enabled;
    this.notify();
    if (asked && this.enabled) for (const listener of [...this.switchedOnListeners]) listener();
  }

  private notify(): void {
    for (const listener of [...this.changeListeners]) listener();
  }
}

// Why fast mode does not read a drive, as the disk module names it.
const REFUSALS = new Set([
  "relative_mount",
  "several_daemons",
  "other_user",
  "no_daemon",
  "several_volumes",
  "not_ntfs",
  "no_device",
  "not_answering",
  "not_looked_at",
]);

/** The sentence `key` ({why}) with the reason fast mode does not read a drive; null without one. */
export function fastOffText(key: string, reason: unknown): string | null {
  if (typeof reason !== "string" || reason === "") return null;
  const why = translate(REFUSALS.has(reason) ? `fast.why.${reason}` : "fast.why.unknown");
  return translate(key, { why });
}

/** The page's fast-mode state, for the views that place the chip. */
export function fastModeState(): FastModeState {
  return new FastModeState();
}
