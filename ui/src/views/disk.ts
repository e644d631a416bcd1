// The Disk tab: picks a place, runs and stops scans, and shows a finished scan as rings, a map,
// the largest files and the duplicate search. It talks to "disk.usage" only.
import "./disk/disk.css";
import { api, onModuleEvent } from "../shared/api";
import { toMessage } from "../shared/errors";
import { keepingFocus } from "../shared/focus";
import { translate, translateMessage } from "../shared/i18n";
import { isolatedName, visibleName } from "../shared/names";
import type { Message, Mode, Platform } from "../shared/types";
import { formatDate, formatNumber, formatSize } from "../menu/format";
import { button, confirmDialog, element, rowTip } from "../main/widgets";
import { renderDuplicates, renderLargeFiles, withoutFile } from "./disk/files";
import { MapView } from "./disk/map";
import { dateTime, easeOutCubic, oneDecimal, percentText, reducedMotion, scanLabels, share, signedSize } from "./disk/numbers";
import { fastModeState, fastOffText, type FastModeState } from "./fast-mode";
import { ringLabel } from "./disk/disc-text";
import { RingChart, segmentLabel, type Transition } from "./disk/ring-chart";
import { diskError, diskToast } from "./disk/toast";
import {
  MODE_SETTINGS,
  SILENT_POLL_MS,
  type ChangedPath,
  type ChildRow,
  type Comparison,
  type Crumb,
  type DuplicateStatus,
  type FileRow,
  type RingNode,
  type ScanProgress,
  type SectionName,
  type SnapshotRow,
  type Summary,
  type TargetRow,
} from "./disk/types";

export /** A move to the Trash as the page last heard of it. */
interface TrashMove {
  name: string;
  /** The folder it is in, as its row shows it. */
  folder: string;
  state: "waiting" | "checking" | "moving";
  compared?: number;
  total?: number;
}

const MODULE_ID = "disk.usage";
/** What a scan of a place that is no longer on the list answers. */
const GONE_TARGET = new Set(["error.disk.target_gone", "error.disk.unknown_target"]);
const COUNT_UP_MS = 900;
const START_RING_RADIUS = 86;
const START_RING_STROKE = 18;

function asArray<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export class DiskView {
  // What the page shows; the sections' helpers read it too.
  target = "startup_disk";
  targets: TargetRow[] = [];
  summary: Summary | null = null;
  progress: ScanProgress | null = null;
  scanStarted = 0;
  node = 0;
  chart: RingNode | null = null;
  children: ChildRow[] = [];
  crumbs: Crumb[] = [];
  section: SectionName;
  sectionChosen = false;
  version = 0;
  snapshotsOn = true;
  duplicatesOn = true;
  error: Message | null = null;
  snapshots: SnapshotRow[] = [];
  comparison: Comparison | null = null;
  comparedWith: string | null = null;
  changesOpen = false;
  largeFiles: FileRow[] = [];
  duplicates: DuplicateStatus = { state: "idle" };
  typeFilter = "all";
  selectedRow: number | null = null;
  /** Until the first summary has answered, the start screen shows that it is loading. */
  loading = true;

  private readonly ring: RingChart;
  readonly map: MapView;
  private readonly offer: FastModeState;
  private transition: Transition = "none";
  private chartVersion = -1;
  private countedTarget: string | null = null;
  private progressLine: HTMLElement | null = null;
  private listRows = new Map<string, HTMLElement>();
  /** Moves to the Trash not yet answered, by node: what the page last heard of each. */
  private trashMoves = new Map<number, TrashMove>();
  private trashStrip: HTMLElement | null = null;
  private opening = 0;
  private comparing = 0;
  /** The targets read in flight, which every other reader joins. */
  private targetsRead: Promise<void> | null = null;
  private started = false;
  private shown = false;
  private pollTimer = 0;

  constructor(
    private readonly root: HTMLElement,
    readonly platform: Platform,
    public mode: Mode,
  ) {
    this.section = MODE_SETTINGS[mode].sections[0];
    this.root.classList.add("disk-view");
    this.ring = new RingChart({
      open: (id) => void this.open(id),
      pick: (id, parent) => void this.pickSegment(id, parent),
      up: () => this.goUp(),
      hover: (key) => this.highlightRow(key),
    });
    this.map = new MapView(this);
    this.offer = fastModeState();
    // Targets and summary may take a while on a slow disk: the tab is never left blank meanwhile.
    this.render();
  }

  // ---- operations the main page calls ------------------------------------------------------

  async init(): Promise<void> {
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") this.followTargets();
      else this.stopPolling();
    });
    await this.loadTargets();
    this.started = true;
    await onModuleEvent(MODULE_ID, (name, payload) => this.onEvent(name, payload));
    await this.offer.init();
    this.offer.onChange(() => this.renderOffer());
    this.offer.onSwitchedOn(() => {
      if (this.summary?.state === "scanning" && this.row()?.fast) void this.scan();
    });
    await this.load();
    this.schedulePoll();
  }

  /** The page shows the view: its drives may have stopped or come back meanwhile. */
  show(): void {
    this.shown = true;
    this.followTargets();
  }

  hide(): void {
    this.shown = false;
    this.stopPolling();
  }

  render(): void {
    this.progressLine = null;
    // Moving the map in the page would drop its keyboard focus; give it back.
    const mapFocused = this.map.element.contains(document.activeElement);
    const page = element("div", "disk");
    if (this.summary?.state === "done") page.append(...this.resultsScreen());
    else page.append(...(this.trashStrip ? [this.trashStrip] : []), this.startScreen());
    // A control used is replaced by its redrawn self or its twin (a finished scan's Cancel by
    // "Scan again"); one that is gone leaves the focus on the first thing the page offers.
    keepingFocus(this.root, () => {
      // The strip of moves goes over into the new page, its words written again in the language now
      // in force.
      this.fillTrashStrip();
      this.root.replaceChildren(page);
    });
    if (mapFocused && this.map.element.isConnected) this.map.focus();
  }

  async setMode(mode: Mode): Promise<void> {
    this.mode = mode;
    if (!this.sectionChosen) this.section = MODE_SETTINGS[mode].sections[0];
    if (this.summary?.state === "done") await this.open(this.node);
    else this.render();
  }

  setToggles(toggles: Record<string, boolean>): void {
    this.snapshotsOn = toggles.snapshots ?? true;
    this.duplicatesOn = toggles.duplicates ?? true;
    if (!this.sections().includes(this.section)) this.section = MODE_SETTINGS[this.mode].sections[0];
    if (this.summary) this.render();
  }

  // ---- talking to the module ---------------------------------------------------------------

  call<T>(method: string, args?: Record<string, unknown>): Promise<T> {
    return api.moduleCall(MODULE_ID, method, args) as Promise<T>;
  }

  row(id: string = this.target): TargetRow | undefined {
    return this.targets.find((t) => t.id === id);
  }

  targetLabel(row: TargetRow | undefined, id: string = this.target): string {
    return row?.label ? visibleName(row.label) : translate(`disk.target.${row?.id ?? id}`);
  }

  /** A named drive's mount point, shown as secondary text beside its name; else null. */
  targetPlace(row: TargetRow | undefined): string | null {
    return row?.place ? visibleName(row.place) : null;
  }

  /** A place chip's name and, for a named drive, its mount point under it. */
  private fillChip(chip: HTMLElement, row: TargetRow): void {
    const place = this.targetPlace(row);
    chip.replaceChildren(element("span", "chip-name", this.targetLabel(row)));
    if (place) chip.append(element("span", "chip-place", place));
    chip.title = row.root;
  }

  /** The target's name inside one of our sentences: a label from outside stands isolated. */
  targetInText(row: TargetRow): string {
    return row.label ? isolatedName(row.label) : this.targetLabel(row);
  }

  /** The crumbs with the root of a drive's or cloud folder's scan named as its target is. */
  /** The folder the list shows, as its crumbs name it. */
  crumbsPath(crumbs: Crumb[] = this.crumbs): string {
    return crumbs.map((crumb) => crumb.name).join(" › ");
  }

  namedCrumbs(crumbs: Crumb[]): Crumb[] {
    const shown = crumbs.map((crumb) => ({ ...crumb, name: visibleName(crumb.name) }));
    const scanned = this.summary?.state === "done" && this.summary.target ? this.row(this.summary.target) : undefined;
    // Home and named places read as their chip and picker say; so does the startup disk where
    // its root would read as a bare "/".
    const startup = scanned?.id === "startup_disk" && shown[0]?.name === "/";
    const named = scanned?.id === "home" || startup || Boolean(scanned?.label);
    if (!scanned || !named || scanned.folder || shown.length === 0) return shown;
    return [{ ...shown[0], name: this.targetLabel(scanned) }, ...shown.slice(1)];
  }

  /** Reads the targets; a read already under way is joined rather than doubled. */
  private loadTargets(): Promise<void> {
    this.targetsRead ??= this.readTargets().finally(() => {
      this.targetsRead = null;
    });
    return this.targetsRead;
  }

  private async readTargets(): Promise<void> {
    try {
      this.targets = asArray<TargetRow>(await this.call("targets"));
    } catch (error) {
      this.error = toMessage(error);
      this.targets = [];
    }
    if (this.targets.length > 0 && !this.row()) {
      const scanned = this.summary?.state === "done" ? this.summary.target : null;
      this.target = scanned && this.row(scanned) ? scanned : this.targets[0].id;
    }
  }

  /** Reads the targets again and shows what changed: a drive that stopped or answers again. */
  async followTargets(): Promise<void> {
    if (!this.started) return;
    this.stopPolling();
    const before = JSON.stringify([this.target, this.targets]);
    await this.loadTargets();
    if (JSON.stringify([this.target, this.targets]) !== before) this.showTargets();
    this.schedulePoll();
  }

  /** Polls while the view shows a target that does not answer; one read at a time. */
  private schedulePoll(): void {
    this.stopPolling();
    const watching = this.shown && document.visibilityState !== "hidden" && this.row()?.answering === false;
    if (watching) this.pollTimer = window.setTimeout(() => void this.followTargets(), SILENT_POLL_MS);
  }

  private stopPolling(): void {
    window.clearTimeout(this.pollTimer);
    this.pollTimer = 0;
  }

  /** Redraws what depends on the targets; the results screen's toolbar is changed in place so
   * that an open target menu stays open. */
  private showTargets(): void {
    const bar = this.root.querySelector<HTMLElement>(".disk-toolbar");
    if (this.summary?.state !== "done" || !bar) {
      if (!this.refreshStart()) this.render();
      return;
    }
    const menu = bar.querySelector<HTMLSelectElement>(".disk-target-menu");
    if (menu) this.fillTargetMenu(menu);
    bar.querySelector(".disk-rescan")?.toggleAttribute("disabled", this.row()?.answering === false);
    bar.querySelector(".disk-silent")?.remove();
    const silent = this.silentNote();
    if (silent) bar.querySelector(".disk-done")?.after(silent);
    this.renderOffer();
  }

  /** Brings a shown start screen up to date in place, its chips and Scan button kept: a click
   * pressed on one while the targets were read is not lost to a redraw. False when only a redraw
   * can show the change. */
  private refreshStart(): boolean {
    const screen = this.root.querySelector<HTMLElement>(".disk-start");
    const scan = screen?.querySelector<HTMLButtonElement>(".disk-scan");
    const chips = screen?.querySelectorAll<HTMLElement>(".target-chip") ?? [];
    const row = this.row();
    const sameChips = chips.length === this.targets.length && [...chips].every((chip, at) => chip.dataset.target === this.targets[at].id);
    if (!screen || !scan || this.loading || this.summary?.state === "scanning" || !sameChips || row?.granted === false) return false;
    chips.forEach((chip, at) => {
      const target = this.targets[at];
      chip.setAttribute("aria-checked", String(target.id === this.target));
      chip.classList.toggle("silent", target.answering === false);
      this.fillChip(chip, target);
    });
    screen.querySelector(".disk-picture")?.replaceWith(this.picture(row, false));
    scan.disabled = row?.answering === false;
    screen.querySelector(".disk-error")?.remove();
    const shown = this.error ?? this.failure();
    if (shown) scan.after(element("p", "error disk-error", translateMessage(shown)));
    return true;
  }

  private failure(): Message | null {
    return this.summary?.state === "failed" ? (this.summary.error ?? { key: "error.unknown", params: { detail: "" } }) : null;
  }

  private silentNote(): HTMLElement | null {
    return this.row()?.answering === false ? element("span", "disk-silent muted", translate("disk.not_answering")) : null;
  }

  async load(): Promise<void> {
    void this.offer.refresh();
    let summary: Summary;
    try {
      summary = (await this.call<Summary>("summary")) ?? null;
    } catch (error) {
      this.error = toMessage(error);
      this.summary = null;
      this.loading = false;
      this.render();
      return;
    }
    this.loading = false;
    this.summary = summary && typeof summary === "object" && "state" in summary ? summary : null;
    if (this.summary?.state === "done") {
      if (this.summary.target) this.target = this.summary.target;
      this.error = null;
      this.version += 1;
      // The lists are drawn with the rings, never a scan's rings beside another's lists.
      await Promise.all([this.loadChanges(), this.open(this.node, undefined, this.loadFiles())]);
    } else {
      if (this.summary?.state === "scanning") {
        this.progress = this.summary.progress ?? this.progress;
        if (!this.scanStarted) this.scanStarted = performance.now();
      }
      this.render();
    }
  }

  /** Shows a folder: its rings, children and crumbs; `pick` selects one of its rows. What `ready`
   * reads is waited for before the page is drawn. */
  async open(node: number, pick?: number, ready?: Promise<void>): Promise<void> {
    const settings = MODE_SETTINGS[this.mode];
    const ticket = ++this.opening;
    let answers: [RingNode, ChildRow[], Crumb[]];
    try {
      answers = await Promise.all([
        this.call<RingNode>("sunburst", { node, depth: settings.depth }),
        this.call<ChildRow[]>("children", { node, limit: settings.childRows }),
        this.call<Crumb[]>("breadcrumb", { node }),
      ]);
    } catch (error) {
      await ready;
      if (ticket !== this.opening) return;
      const message = toMessage(error);
      if (message.key === "error.disk.unknown_node" && node !== 0) {
        await this.open(0);
        return;
      }
      diskToast(() => translateMessage(message), true);
      this.render();
      return;
    }
    await ready;
    if (ticket !== this.opening) return;
    const [chart, children, crumbs] = answers;
    const inChart = this.chartHas(node);
    const inCrumbs = this.crumbs.some((c) => c.id === node);
    this.transition = node === this.node && this.chart ? "none" : inChart ? "in" : inCrumbs ? "out" : "jump";
    if (this.chartVersion !== this.version) this.transition = "bloom";
    this.node = node;
    this.chart = chart && typeof chart === "object" ? { ...chart, children: asArray(chart.children) } : null;
    this.children = asArray(children);
    // Named as they are drawn, so that a place's name follows the language.
    this.crumbs = asArray(crumbs);
    this.selectedRow = pick ?? null;
    this.render();
    if (pick !== undefined) this.listRows.get(String(pick))?.scrollIntoView({ block: "nearest" });
  }

  private chartHas(node: number): boolean {
    const walk = (nodes: RingNode[]): boolean => nodes.some((n) => n.id === node || walk(asArray(n.children)));
    return this.chart ? walk(asArray(this.chart.children)) : false;
  }

  /** The earlier snapshots, compared at once with the newest; the panel follows each answer,
   * whenever it comes, without redrawing the rest of the page. */
  async loadChanges(): Promise<void> {
    const ticket = ++this.comparing;
    this.comparison = null;
    this.comparedWith = null;
    let snapshots: SnapshotRow[];
    try {
      snapshots = asArray<SnapshotRow>(await this.call("snapshots"));
    } catch {
      snapshots = [];
    }
    if (ticket !== this.comparing) return;
    this.snapshots = snapshots;
    this.renderChanges();
    if (snapshots.length > 0) await this.compare(snapshots[0].id);
  }

  async compare(id: string): Promise<void> {
    const ticket = ++this.comparing;
    this.comparedWith = id;
    let comparison: Comparison | null = null;
    try {
      const answer = await this.call<Comparison>("compare", { snapshot: id });
      comparison = { ...answer, grew: asArray(answer.grew), shrank: asArray(answer.shrank) };
    } catch (error) {
      if (ticket === this.comparing) diskError(error);
    }
    if (ticket !== this.comparing) return;
    this.comparison = comparison;
    this.renderChanges();
  }

  /** Redraws the changes panel where the chart section shows it. */
  private renderChanges(): void {
    const holder = this.root.querySelector<HTMLElement>(".changes-holder");
    if (!holder) return;
    const panel = this.changesPanel();
    holder.replaceChildren(...(panel ? [panel] : []));
  }

  async loadFiles(): Promise<void> {
    const [large, duplicates] = await Promise.all([
      this.call<FileRow[]>("large_files").catch(() => []),
      this.call<DuplicateStatus>("duplicates").catch(() => ({ state: "idle" }) as DuplicateStatus),
    ]);
    this.largeFiles = asArray(large);
    this.duplicates = duplicates && typeof duplicates === "object" && "state" in duplicates ? duplicates : { state: "idle" };
  }

  async scan(): Promise<void> {
    // A place picked just before is applied first: the scan goes by what its read found.
    if (this.targetsRead) await this.targetsRead;
    const row = this.row();
    if (row && row.granted === false) {
      await this.askAccess(row);
      return;
    }
    if (row?.answering === false) {
      if (!this.refused(row, { key: "error.disk.not_answering", params: {} })) this.render();
      return;
    }
    const node = this.node;
    this.node = 0;
    this.progress = null;
    this.scanStarted = performance.now();
    this.error = null;
    try {
      await this.call("start_scan", { target: this.target });
    } catch (error) {
      this.node = node;
      const message = toMessage(error);
      // A place that went away since the list was read leaves the chips, the picker and the
      // fast-mode line at once.
      if (GONE_TARGET.has(message.key)) await this.loadTargets();
      if (this.refused(row, message)) return;
    }
    await this.load();
  }

  /** Keeps why a scan could not start, for the page to say. With a finished scan shown, that scan
   * stays, at the folder shown, its target selected again (answers true, drawn); without one the
   * caller draws the start screen. */
  private refused(row: TargetRow | undefined, error: Message): boolean {
    const summary = this.summary;
    const name = this.targetLabel(row);
    this.error = error.key === "error.disk.not_answering" ? { key: "disk.target_not_answering", params: { name } } : error;
    if (summary?.state !== "done") return false;
    if (summary.target) this.target = summary.target;
    this.render();
    return true;
  }

  async cancel(): Promise<void> {
    await this.call("cancel_scan").catch((error) => diskError(error));
    await this.load();
  }

  private async askAccess(row: TargetRow): Promise<void> {
    const message = translate("disk.access.dialog", { name: this.targetInText(row) });
    await this.call("ask_access", { target: row.id, message }).catch((error) => {
      this.error = toMessage(error);
      this.render();
    });
  }

  chooseFolder(): void {
    this.call("choose_folder").catch((error) => diskError(error));
  }

  private async onEvent(name: string, payload: unknown): Promise<void> {
    const body = (payload ?? {}) as Record<string, unknown>;
    switch (name) {
      case "folder_chosen":
      case "access_granted":
        await this.loadTargets();
        if (typeof body.target === "string") {
          this.target = body.target;
          await this.scan();
        } else this.render();
        break;
      case "progress":
        this.progress = { dirs: Number(body.dirs) || 0, files: Number(body.files) || 0, bytes: Number(body.bytes) || 0 };
        this.updateProgressLine();
        break;
      case "finished":
        await this.load();
        break;
      case "fast_off":
        // The scan goes on without fast mode: it says so, and so does its drive's row.
        if (this.summary?.state === "scanning" && body.target === this.summary.target) {
          this.summary.fast_off = typeof body.reason === "string" ? body.reason : null;
          this.showScanFastOff();
        }
        await this.followTargets();
        break;
      case "duplicates_progress":
        this.duplicates = { state: "searching", progress: body as never };
        if (this.section === "duplicates") this.render();
        break;
      case "trash_progress": {
        const move = this.trashMoves.get(Number(body.node));
        if (!move) break;
        move.state = body.state === "waiting" || body.state === "moving" ? body.state : "checking";
        move.compared = typeof body.compared === "number" ? body.compared : move.compared;
        move.total = typeof body.total === "number" ? body.total : move.total;
        this.showTrashMoves();
        break;
      }
      case "duplicates_finished":
        await this.loadFiles();
        this.render();
        break;
    }
  }

  // ---- actions on nodes --------------------------------------------------------------------

  async trash(node: number, name: string, size: number, folder = ""): Promise<void> {
    const confirmed = await confirmDialog(
      translate("disk.trash_confirm_title.windows", { name: isolatedName(name) }),
      translate("disk.trash_confirm_body.windows", { size: formatSize(size) }),
      translate("disk.trash.windows"),
    );
    if (!confirmed) return;
    let answer: { freed?: number; other_links?: boolean; shared_storage?: boolean };
    // A move waits for the moves of the same scan pressed before it; each shows how it stands.
    this.trashMoves.set(node, { name, folder, state: "checking" });
    this.showTrashMoves();
    try {
      answer = (await this.call("trash", { node })) as { freed?: number; other_links?: boolean; shared_storage?: boolean };
    } catch (error) {
      const message = toMessage(error);
      if (message.key !== "error.disk.trash_failed") {
        diskError(message, name);
        return;
      }
      // The system's own words stay out of the sentence, in its tip.
      const toast = diskToast(() => translate("disk.trash_refused", { name: isolatedName(name) }), true);
      const detail = message.params?.detail;
      if (typeof detail === "string") toast.title = detail;
      return;
    } finally {
      this.trashMoves.delete(node);
      this.showTrashMoves();
    }
    // What the move freed, which a hard link kept elsewhere, or blocks shared with another file,
    // make less than the row's size.
    const freed = formatSize(Number(answer?.freed) || 0);
    const key = answer?.other_links
      ? "disk.trashed_linked"
      : answer?.shared_storage
        ? "disk.trashed_shared"
        : "disk.trashed.windows";
    diskToast(() => translate(key, { name: isolatedName(name), size: freed }));
    // The focus on the moved row goes to the row after it in its list (before it at the end), never
    // to a control of another row such as another copy's Move to Trash.
    const focusHere = this.focusInRow(node);
    const next = focusHere ? this.rowsAround(node) : [];
    // The lists drop the item at once; the reload brings the figures of the rest.
    ({ large: this.largeFiles, duplicates: this.duplicates } = withoutFile(this.largeFiles, this.duplicates, node));
    this.children = this.children.filter((child) => child.id !== node);
    this.render();
    const focused = focusHere ? this.focusFirstRow(next) : null;
    // A list left without rows: the section's tab, which a redraw keeps.
    if (focusHere && !focused) this.root.querySelector<HTMLElement>('.disk-tabs [aria-selected="true"]')?.focus();
    await this.load();
    // The reload draws the rows anew: the focus goes to the new one.
    if (focused && !focused.isConnected) this.focusFirstRow(next);
  }

  /** The list row of a node the focus is in, or the page's body when nothing has it (the confirm
   * dialog gave it back to nothing). */
  private focusInRow(node: number): boolean {
    const active = document.activeElement;
    if (!active || active === document.body) return true;
    const row = active.closest<HTMLElement>(".file-row, .child-row");
    return row?.dataset.node === String(node);
  }

  /** The nodes of the rows after the one of `node` in its list, then those before it, nearest
   * first. */
  private rowsAround(node: number): string[] {
    const selector = `.file-row[data-node="${node}"], .child-row[data-node="${node}"]`;
    const rows = [...this.root.querySelectorAll<HTMLElement>(selector)];
    const row = rows.find((r) => r.contains(document.activeElement)) ?? rows[0];
    const list = row?.closest(".file-list, .duplicates, .system-group, .child-list");
    if (!row || !list) return [];
    const all = [...list.querySelectorAll<HTMLElement>(".file-row, .child-row")];
    const at = all.indexOf(row);
    const ids = (part: HTMLElement[]) => part.map((r) => r.dataset.node ?? "").filter((id) => id !== String(node));
    return [...ids(all.slice(at + 1)), ...ids(all.slice(0, at).reverse())];
  }

  /** Focuses the first of these rows the page still shows; the row focused, or null. */
  private focusFirstRow(nodes: string[]): HTMLElement | null {
    for (const id of nodes) {
      const row = this.root.querySelector<HTMLElement>(`.file-row[data-node="${id}"], .child-row[data-node="${id}"]`);
      if (!row) continue;
      row.tabIndex = -1;
      row.focus();
      return row;
    }
    return null;
  }

  /** The strip of moves to the Trash under way: waiting their turn, comparing (with its bytes),
   * or moving, each with its folder; each but a move already renaming can be cancelled. It stands
   * in the page above the section's rows, so it never covers one. */
  private showTrashMoves(): void {
    if (this.trashMoves.size === 0) {
      this.trashStrip?.remove();
      this.trashStrip = null;
      return;
    }
    if (!this.trashStrip) {
      this.trashStrip = element("div", "trash-moves");
      this.trashStrip.setAttribute("role", "status");
      // Above the start screen while a scan runs again.
      const tabs = this.root.querySelector(".disk-tabs");
      if (tabs) tabs.after(this.trashStrip);
      else this.root.querySelector(".disk")?.prepend(this.trashStrip);
    }
    this.fillTrashStrip();
  }

  /** Writes the rows of the strip of moves under way. */
  private fillTrashStrip(): void {
    if (!this.trashStrip) return;
    const rows: HTMLElement[] = [];
    for (const [node, move] of this.trashMoves) {
      const name = isolatedName(move.name);
      const row = element("div", "trash-move");
      row.dataset.node = String(node);
      row.dataset.state = move.state;
      const text =
        move.state === "waiting"
          ? translate("disk.trash_waiting", { name })
          : move.state === "moving"
            ? translate("disk.trash_moving", { name })
            : move.total
              ? translate("disk.trash_comparing", { name, done: formatSize(move.compared ?? 0), total: formatSize(move.total) })
              : translate("disk.trash_checking", { name });
      const words = element("span", "trash-move-words");
      words.append(element("span", "trash-move-text", text));
      if (move.folder) words.append(element("span", "trash-move-folder muted", move.folder));
      row.append(words);
      if (move.state !== "moving")
        row.append(button(translate("action.cancel"), "link trash-move-cancel", () => void this.cancelTrash(node)));
      rows.push(row);
    }
    this.trashStrip.replaceChildren(...rows);
  }

  private async cancelTrash(node: number): Promise<void> {
    await this.call("cancel_trash", { node }).catch((error) => diskError(error));
  }

  reveal(node: number): void {
    this.call("reveal", { node }).catch((error) => diskError(error));
  }

  /** The Reveal and Move-to-Trash buttons of a row. No file manager shows the NTFS volume's own
   * files (`system` "ntfs"): those have no Reveal. */
  actions(node: number, name: string, size: number, isProtected: boolean, system?: string | null, folder = ""): HTMLElement {
    const box = element("span", "disk-actions");
    if (system !== "ntfs") box.append(button(translate("disk.reveal.windows"), "link", () => this.reveal(node)));
    if (!isProtected) {
      box.append(button(translate("disk.trash.windows"), "link danger", () => void this.trash(node, name, size, folder)));
    }
    return box;
  }

  showSection(section: SectionName): void {
    this.section = section;
    this.sectionChosen = true;
    this.render();
  }

  /** Switches to the map with a file selected in its folder. */
  async showInMap(file: FileRow): Promise<void> {
    this.section = "map";
    this.sectionChosen = true;
    let parent = 0;
    try {
      const crumbs = asArray<Crumb>(await this.call("breadcrumb", { node: file.id }));
      parent = crumbs.length >= 2 ? crumbs[crumbs.length - 2].id : 0;
    } catch (error) {
      diskError(error);
      return;
    }
    this.map.pulseWhenShown(file.id);
    await this.open(parent);
  }

  private goUp(): void {
    if (this.crumbs.length >= 2) void this.open(this.crumbs[this.crumbs.length - 2].id);
  }

  private pickSegment(id: number | null, parent: number | null): void {
    if (parent !== null && parent !== this.node) {
      void this.open(parent, id ?? undefined);
      return;
    }
    this.selectedRow = id;
    for (const [key, row] of this.listRows) row.classList.toggle("selected", key === String(id));
    if (id !== null) this.listRows.get(String(id))?.scrollIntoView({ block: "nearest" });
  }

  private highlightRow(key: string | null): void {
    for (const [rowKey, row] of this.listRows) row.classList.toggle("hover", rowKey === key);
  }

  sections(): SectionName[] {
    const shown = [...MODE_SETTINGS[this.mode].sections];
    if (this.duplicatesOn) shown.push("large", "duplicates");
    return shown;
  }

  // ---- start screen ------------------------------------------------------------------------

  private startScreen(): HTMLElement {
    const screen = element("div", "disk-start");
    const scanning = this.summary?.state === "scanning";
    if (scanning && this.summary?.target) this.target = this.summary.target;
    const row = this.row();
    if (this.loading) {
      screen.classList.add("loading");
      screen.setAttribute("aria-busy", "true");
      screen.append(this.picture(row, false));
      return screen;
    }
    screen.append(this.picture(row, scanning));
    if (scanning) {
      const line = element("div", "disk-progress");
      this.progressLine = element("span", "disk-progress-text");
      const cancel = button(translate("disk.cancel"), "secondary", () => void this.cancel());
      cancel.dataset.twin = "scan-action";
      line.append(this.progressLine, cancel);
      screen.append(line);
      const fastOff = this.scanFastOff();
      if (fastOff) screen.append(fastOff);
      this.updateProgressLine();
    } else {
      screen.append(this.targetChips());
      if (row && row.granted === false) {
        const access = element("div", "disk-access");
        access.append(
          element("p", "muted", translate("disk.access.why")),
          button(translate("disk.access.choose", { name: this.targetInText(row) }), "primary big", () => void this.scan()),
        );
        screen.append(access);
      } else {
        const scan = button(translate("disk.scan"), "primary big disk-scan", () => void this.scan());
        scan.disabled = row?.answering === false;
        screen.append(scan);
      }
    }
    const shown = this.error ?? this.failure();
    if (shown && !scanning) screen.append(element("p", "error disk-error", translateMessage(shown)));
    screen.append(this.offerHolder());
    return screen;
  }

  private picture(row: TargetRow | undefined, scanning: boolean): HTMLElement {
    const box = element("div", "disk-picture");
    const volume = row?.volume ?? null;
    const used = volume ? Math.max(0, volume.total - volume.available_for_user) : 0;
    const busy = scanning || this.loading;
    const fraction = busy ? 0.22 : volume ? used / Math.max(1, volume.total) : 0;
    const mood = fraction < 0.7 ? "roomy" : fraction < 0.9 ? "snug" : "full";
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 200 200");
    // Without volume figures there is no mood to show: a drive that does not answer is drawn
    // as a silent ring, anything else as the bare track.
    const look = scanning ? "scanning" : this.loading ? "loading" : row?.answering === false ? "silent" : volume ? `mood-${mood}` : "unmeasured";
    svg.classList.add("start-ring", look);
    const circumference = 2 * Math.PI * START_RING_RADIUS;
    const track = document.createElementNS(ns, "circle");
    const arc = document.createElementNS(ns, "circle");
    for (const circle of [track, arc]) {
      circle.setAttribute("cx", "100");
      circle.setAttribute("cy", "100");
      circle.setAttribute("r", String(START_RING_RADIUS));
    }
    track.setAttribute("class", "start-ring-track");
    arc.setAttribute("class", "start-ring-arc");
    arc.setAttribute("stroke-dasharray", `${(fraction * circumference).toFixed(2)} ${circumference.toFixed(2)}`);
    arc.setAttribute("transform", "rotate(-90 100 100)");
    svg.append(track);
    if (busy || volume) svg.append(arc);
    const ringBox = element("div", "start-ring-box");
    ringBox.append(svg, ringLabel(this.targetLabel(row), 200, START_RING_RADIUS - START_RING_STROKE / 2 - 8, "start-ring-label"));
    box.append(ringBox);
    const place = this.targetPlace(row);
    if (place) box.append(element("p", "disk-place muted", place));
    if (!busy && volume) {
      box.dataset.mood = mood;
      box.append(element("p", "disk-mood", translate(`disk.mood.${mood}`, { free: formatSize(volume.available_for_user) })));
      const usedLine = element("p", "disk-used muted");
      box.append(usedLine);
      this.countUp(usedLine, used, volume.total);
    } else if (!busy) {
      // The lines' room is kept while the figures are not known: a read that brings them (or
      // loses them) moves nothing below, so a Scan pressed meanwhile is not lost.
      for (const name of ["disk-mood-room", "disk-used-room"]) {
        const room = element("p", `disk-line-room ${name}`, "\u00a0");
        room.setAttribute("aria-hidden", "true");
        box.append(room);
      }
    }
    if (!busy && row?.cloud) box.append(element("p", "disk-cloud muted", translate("disk.cloud_hint")));
    if (!busy && row?.answering === false) box.append(element("p", "disk-silent muted", translate("disk.not_answering")));
    return box;
  }

  private countUp(line: HTMLElement, used: number, total: number): void {
    const write = (value: number) => {
      line.textContent = translate("disk.used_of_total", { used: formatSize(value), total: formatSize(total) });
    };
    if (reducedMotion() || this.countedTarget === this.target) {
      this.countedTarget = this.target;
      write(used);
      return;
    }
    this.countedTarget = this.target;
    const started = performance.now();
    const step = (now: number) => {
      const t = Math.min(1, (now - started) / COUNT_UP_MS);
      write(t >= 1 ? used : Math.round(used * easeOutCubic(t)));
      if (t < 1 && line.isConnected) requestAnimationFrame(step);
      else if (!line.isConnected) write(used);
    };
    write(0);
    requestAnimationFrame(step);
  }

  private targetChips(): HTMLElement {
    const chips = element("div", "disk-targets");
    chips.setAttribute("role", "radiogroup");
    for (const row of this.targets) {
      const mark = row.cloud ? "cloud" : row.folder ? "folder" : "disk";
      const silent = row.answering === false ? " silent" : "";
      const chip = button(this.targetLabel(row), `chip target-chip mark-${mark}${silent}`, () => {
        this.target = row.id;
        this.error = null;
        this.render();
        void this.followTargets();
      });
      chip.setAttribute("role", "radio");
      chip.setAttribute("aria-checked", String(row.id === this.target));
      chip.dataset.target = row.id;
      this.fillChip(chip, row);
      chips.append(chip);
    }
    chips.append(button(translate("disk.choose_folder"), "chip choose-folder", () => this.chooseFolder()));
    return chips;
  }

  private updateProgressLine(): void {
    if (!this.progressLine) return;
    const progress = this.progress ?? { dirs: 0, files: 0, bytes: 0 };
    const seconds = this.scanStarted ? Math.round((performance.now() - this.scanStarted) / 1000) : 0;
    this.progressLine.textContent = translate("disk.scanning", {
      files: progress.files,
      size: formatSize(progress.bytes),
      seconds,
    });
  }

  // ---- fast-mode offer ---------------------------------------------------------------------

  private offerHolder(): HTMLElement {
    const holder = element("div", "disk-offer");
    this.fillOffer(holder);
    return holder;
  }

  private fillOffer(holder: HTMLElement): void {
    holder.replaceChildren();
    const row = this.row();
    if (!row || row.answering === false) return;
    // A drive fast mode never reads is not offered it, but says why all the same.
    if (!row.fast && !row.fast_off) return;
    // Fast mode would not read this drive: the page says why instead of offering it, once (the
    // note of the scan shown says it already).
    if (this.scanFastOff()) return;
    const off = fastOffText("fast.off", row.fast_off);
    if (off) {
      holder.append(element("p", "fast-off muted", off));
      return;
    }
    // The offer translates its note itself.
    const note = this.summary?.state === "scanning" ? "fast.scan.offer" : undefined;
    const chip = this.offer.offer("scan", MODULE_ID, note);
    if (chip) holder.append(chip);
  }

  /** The note of a scan of the selected target that does not use fast mode, and why; else null. */
  private scanFastOff(): HTMLElement | null {
    const summary = this.summary;
    if (!summary || summary.target !== this.target) return null;
    const key = summary.state === "scanning" ? "fast.off.scanning" : summary.state === "done" ? "fast.off.scanned" : null;
    const text = key ? fastOffText(key, summary.fast_off) : null;
    if (!text) return null;
    const note = element("p", "disk-fast-off muted", text);
    note.setAttribute("role", "status");
    return note;
  }

  /** Shows a running scan's note in place, the progress line kept. */
  private showScanFastOff(): void {
    const line = this.root.querySelector(".disk-progress");
    const note = this.scanFastOff();
    if (!line || !note) return;
    this.root.querySelector(".disk-fast-off")?.remove();
    line.after(note);
    this.renderOffer();
  }

  private renderOffer(): void {
    const holder = this.root.querySelector<HTMLElement>(".disk-offer");
    // The chip used goes on as its redrawn self or the line saying fast mode is on.
    if (holder) keepingFocus(holder, () => this.fillOffer(holder));
  }

  // ---- results screen ----------------------------------------------------------------------

  private resultsScreen(): HTMLElement[] {
    const summary = this.summary!;
    const parts: HTMLElement[] = [this.toolbar(summary), this.offerHolder()];
    const fastOff = this.scanFastOff();
    if (fastOff) parts.push(fastOff);
    const ringTotal = (this.chart?.size ?? 0) + this.otherSpace();
    if (this.mode === "companion") {
      const first = this.children.find((c) => c.kind !== "small_files" && c.size > 0);
      if (first) {
        parts.push(
          element("p", "disk-headline", translate("disk.headline", { name: isolatedName(first.name), share: percentText(share(first.size, ringTotal)) })),
        );
      }
    }
    const sections = this.sections();
    if (!sections.includes(this.section)) this.section = MODE_SETTINGS[this.mode].sections[0];
    const tabs = element("nav", "segmented disk-tabs");
    tabs.setAttribute("role", "tablist");
    for (const name of sections) {
      const tab = button(translate(`disk.section.${name}`), "", () => this.showSection(name));
      tab.setAttribute("role", "tab");
      tab.dataset.section = name;
      tab.setAttribute("aria-selected", String(name === this.section));
      tabs.append(tab);
    }
    parts.push(tabs);
    if (this.trashStrip) parts.push(this.trashStrip);
    const body = element("div", `disk-section section-${this.section}`);
    if (this.section === "chart") body.append(...this.chartSection());
    else if (this.section === "map") this.map.mount(body);
    else if (this.section === "large") renderLargeFiles(this, body);
    else renderDuplicates(this, body);
    if (this.section !== "map") this.map.unmount();
    parts.push(body);
    if (summary.needs_full_disk_access) {
      const note = element("p", "disk-footnote muted", translate("disk.fda_banner") + " ");
      note.append(translate("permission.full_disk_access.how"));
      parts.push(note);
    } else if (summary.denied_dirs > 0) {
      parts.push(element("p", "disk-footnote muted", translate("disk.denied_dirs", { count: summary.denied_dirs })));
    }
    for (const left of asArray<Message>(summary.left_out)) {
      // A mount point's size comes as a count of bytes.
      const size = left.params?.size;
      const shown = size === undefined ? left : { ...left, params: { ...left.params, size: formatSize(Number(size) || 0) } };
      parts.push(element("p", "disk-footnote disk-left-out", translateMessage(shown)));
    }
    if (summary.ntfs_metadata) {
      const size = formatSize(summary.ntfs_metadata);
      parts.push(element("p", "disk-footnote muted disk-ntfs-metadata", translate("disk.ntfs_metadata", { size })));
    }
    return parts;
  }

  private toolbar(summary: Summary): HTMLElement {
    const bar = element("div", "disk-toolbar");
    const scanning = summary.state === "scanning";
    const menu = element("select", "disk-target-menu");
    menu.disabled = scanning;
    this.fillTargetMenu(menu);
    // Opening the menu reads the targets again, so that it offers them as they are now.
    menu.addEventListener("pointerdown", () => void this.followTargets());
    menu.addEventListener("focus", () => void this.followTargets());
    menu.addEventListener("change", () => {
      if (menu.value === "") {
        menu.value = this.target;
        this.chooseFolder();
        return;
      }
      this.target = menu.value;
      this.error = null;
      void this.scan();
    });
    const action = scanning
      ? button(translate("disk.cancel"), "secondary", () => void this.cancel())
      : button(translate("disk.rescan"), "secondary disk-rescan", () => void this.scan());
    // A scan's Cancel becomes its "Scan again" when it ends: the focus goes from one to the other.
    action.dataset.twin = "scan-action";
    if (!scanning && this.row()?.answering === false) action.disabled = true;
    const silent = scanning ? null : this.silentNote();
    const done = element(
      "span",
      "disk-done muted",
      translate("disk.done_summary", {
        size: formatSize(summary.total_size),
        files: summary.total_items,
        seconds: oneDecimal(summary.duration_ms / 1000),
      }),
    );
    bar.append(menu, action, done);
    if (silent) bar.append(silent);
    if (this.error) bar.append(element("span", "error disk-error", translateMessage(this.error)));
    if (summary.snapshot_error) bar.append(element("span", "error disk-snapshot-error", translateMessage(summary.snapshot_error)));
    return bar;
  }

  /** Every target, then "choose a folder", with the selected target picked. */
  private fillTargetMenu(menu: HTMLSelectElement): void {
    const options = this.targets.map((row) => {
      const place = this.targetPlace(row);
      const option = element("option", undefined, place ? `${this.targetLabel(row)} — ${place}` : this.targetLabel(row));
      option.value = row.id;
      option.selected = row.id === this.target;
      return option;
    });
    const choose = element("option", undefined, translate("disk.choose_folder"));
    choose.value = "";
    menu.replaceChildren(...options, choose);
    menu.value = this.target;
  }

  /** The used space the scan did not see, shown at the startup disk's root only. */
  otherSpace(): number {
    const summary = this.summary;
    if (!summary || summary.state !== "done" || summary.target !== "startup_disk" || this.node !== 0 || !summary.volume) return 0;
    return Math.max(0, summary.volume.total - summary.volume.available - summary.total_size);
  }

  // ---- chart section -----------------------------------------------------------------------

  private chartSection(): HTMLElement[] {
    const holder = element("div", "changes-holder");
    const changes = this.changesPanel();
    if (changes) holder.append(changes);
    const parts: HTMLElement[] = [holder];
    parts.push(this.breadcrumb((id) => void this.open(id)));
    const row = element("div", "chart-row");
    if (this.chart) {
      const extraSize = this.otherSpace();
      const extra: RingNode | null = extraSize > 0 ? { id: null, name: "", kind: "other_space", size: extraSize, children: [] } : null;
      const centreName = this.namedCrumbs(this.crumbs).at(-1)?.name ?? visibleName(this.chart.name);
      this.ring.update(this.chart, MODE_SETTINGS[this.mode].depth, extra, { name: centreName, size: this.chart.size }, this.transition);
      this.transition = "none";
      this.chartVersion = this.version;
      const otherSpace = this.ring.element.querySelector<SVGPathElement>(".kind-other_space");
      if (otherSpace) {
        const tip = document.createElementNS("http://www.w3.org/2000/svg", "title");
        tip.textContent = translate("disk.other_space_hint.windows");
        otherSpace.append(tip);
      }
      row.append(this.ring.element);
    }
    row.append(this.childList());
    parts.push(row);
    return parts;
  }

  breadcrumb(open: (id: number) => void): HTMLElement {
    const nav = element("nav", "disk-crumbs");
    const crumbs = this.namedCrumbs(this.crumbs);
    crumbs.forEach((crumb, index) => {
      if (index > 0) nav.append(element("span", "crumb-sep", " › "));
      if (index < crumbs.length - 1) nav.append(button(crumb.name, "link crumb", () => open(crumb.id)));
      else nav.append(element("span", "crumb current", crumb.name));
    });
    return nav;
  }

  private changesPanel(): HTMLElement | null {
    if (this.snapshots.length === 0) {
      return this.snapshotsOn ? element("p", "changes-first muted", translate("changes.first_scan")) : null;
    }
    const panel = element("details", "changes");
    panel.open = this.changesOpen;
    panel.addEventListener("toggle", () => {
      this.changesOpen = panel.open;
    });
    const comparison = this.comparison;
    const labels = scanLabels(this.snapshots);
    const compared = this.snapshots.findIndex((snapshot) => snapshot.id === this.comparedWith);
    const title = comparison
      ? translate("changes.summary", {
          date: compared >= 0 ? labels[compared] : dateTime(comparison.taken_at),
          change: signedSize(comparison.total_after - comparison.total_before),
        })
      : translate("changes.title");
    panel.append(element("summary", undefined, title));
    const pickLine = element("label", "changes-pick");
    pickLine.append(element("span", "muted", translate("changes.compare_with")));
    const menu = element("select");
    for (const [at, snapshot] of this.snapshots.entries()) {
      const option = element("option", undefined, labels[at]);
      option.value = snapshot.id;
      option.selected = snapshot.id === this.comparedWith;
      menu.append(option);
    }
    menu.addEventListener("change", () => void this.compare(menu.value));
    pickLine.append(menu);
    panel.append(pickLine);
    if (comparison) {
      const limit = MODE_SETTINGS[this.mode].changesRows;
      const grew = comparison.grew.slice(0, limit);
      const shrank = comparison.shrank.slice(0, limit);
      if (grew.length === 0 && shrank.length === 0) panel.append(element("p", "muted", translate("changes.none")));
      const lists = element("div", "changes-lists");
      for (const [key, rows] of [["changes.grew", grew], ["changes.shrank", shrank]] as const) {
        if (rows.length === 0) continue;
        const block = element("div", "changes-list");
        block.append(element("h3", undefined, translate(key)));
        for (const changed of rows) block.append(this.changeRow(changed));
        lists.append(block);
      }
      panel.append(lists);
    }
    return panel;
  }

  private changeRow(changed: ChangedPath): HTMLElement {
    const line = element("div", "change-row");
    const label = changed.path.split("/").filter((part) => part !== "").join(" › ");
    if (changed.node !== null && changed.node !== undefined) {
      const node = changed.node;
      line.append(button(label, "link change-path", () => void this.open(node)));
    } else {
      const gone = element("span", "change-path muted", label);
      gone.title = translate("changes.gone");
      line.append(gone);
    }
    const change = changed.after - changed.before;
    line.append(element("span", `change-size ${change > 0 ? "grew" : change < 0 ? "shrank" : ""}`, signedSize(change)));
    return line;
  }

  private childList(): HTMLElement {
    const list = element("div", "child-list");
    this.listRows.clear();
    const settings = MODE_SETTINGS[this.mode];
    const ringTotal = (this.chart?.size ?? 0) + this.otherSpace();
    const colours = new Map(this.ring.shown().filter((s) => s.level === 0).map((s) => [s.key, s.fill]));
    const rows = this.children.filter((child) => child.size > 0 || child.denied);
    if (rows.length === 0) {
      list.append(element("p", "muted empty", translate("disk.empty_folder")));
      return list;
    }
    for (const child of rows) {
      const key = String(child.id);
      const line = element("div", "child-row");
      line.dataset.node = key;
      if (child.id === this.selectedRow) line.classList.add("selected");
      const label = segmentLabel(child, child.items);
      const name =
        child.kind === "dir" && child.has_children
          ? button(label, "link child-name", () => void this.open(child.id))
          : element("span", "child-name", label);
      rowTip(name, label);
      const bar = element("span", "child-bar");
      const fill = element("span", "child-bar-fill");
      fill.style.width = `${Math.max(1, share(child.size, ringTotal) * 100)}%`;
      fill.style.background = colours.get(key) ?? "var(--ring-others)";
      bar.append(fill);
      line.append(name, element("span", "child-size", formatSize(child.size)), bar);
      if (settings.detail) {
        const detail = child.denied
          ? translate("disk.denied")
          : child.kind === "dir"
            ? translate("disk.items", { count: child.items })
            : child.kind === "file"
              ? formatDate(child.modified)
              : formatNumber(child.items);
        line.append(element("span", `child-detail muted${child.denied ? " denied" : ""}`, detail));
      } else if (child.denied) {
        line.append(element("span", "child-detail muted denied", translate("disk.denied")));
      }
      if (child.kind === "dir" || child.kind === "file")
        line.append(this.actions(child.id, child.name, child.size, child.protected, child.system, this.crumbsPath()));
      line.addEventListener("pointerenter", () => {
        line.classList.add("hover");
        this.ring.light(key);
      });
      line.addEventListener("pointerleave", () => {
        line.classList.remove("hover");
        this.ring.light(null);
      });
      this.listRows.set(key, line);
      list.append(line);
    }
    return list;
  }
}
