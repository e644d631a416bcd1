// The map section: the treemap of the current folder with its legend, tips, status line,
// keys and context menu.
import { invoke, listen } from "../../shared/bridge";
import { translate } from "../../shared/i18n";
import { readStored, writeStored } from "../../shared/storage";
import { formatDate, formatSize, isMenuKey, openContextMenu, takeMenuKey, type MenuItem } from "../../menu/menu";
import { button, element } from "../../main/widgets";
import type { DiskView } from "../disk";
import { BAND, drawLitLayer, drawOverlay, drawTiles, tileLabel } from "./map-draw";
import {
  ancestorsOf,
  BUSY_AFTER_MS,
  isDrawn,
  KIND_COLOURS,
  litLine,
  litStats,
  mapSize,
  mapTotal,
  nearestTile,
  PLACE_COLOURS,
  RESIZE_SETTLE_MS,
  SECOND_CLICK_MS,
  shortenFront,
  tileAt,
  type ColourBy,
  type Direction,
} from "./map-model";
import { percentText, reducedMotion, share } from "./numbers";
import { diskError } from "./toast";
import type { Crumb, KeySize, NodeRecord, Tile, TreemapAnswer } from "./types";

export const COLOUR_KEY = "brisklet.map.colourBy";
const ZOOM_MS = 300;
const PULSE_MS = 1100;

export class MapView {
  readonly element: HTMLDivElement;
  private readonly crumbBox: HTMLElement;
  private readonly switchBox: HTMLElement;
  private readonly litLineBox: HTMLElement;
  private readonly area: HTMLDivElement;
  private readonly canvasBox: HTMLDivElement;
  private readonly base: HTMLCanvasElement;
  private readonly overlay: HTMLCanvasElement;
  private litLayers = new Map<string, HTMLCanvasElement>();
  private litIdle = 0;
  private accent = "#3a6fd8";
  private readonly tip: HTMLDivElement;
  private readonly legend: HTMLDivElement;
  private readonly status: HTMLDivElement;

  colourBy: ColourBy = readStored(COLOUR_KEY) === "type" ? "type" : "place";
  tiles: Tile[] = [];
  /** A preview opened from the map is shown: the map has the focus again when it closes. */
  private previewOpen = false;
  /** A tile's menu is open. */
  private menuOpen = false;
  private drawn: boolean[] = [];
  private places: KeySize[] = [];
  private types: KeySize[] = [];
  private crumbs: Crumb[] = [];
  private total = 0;
  private size = { width: 0, height: 0 };
  private loadedNode = -1;
  private loadedVersion = -1;
  private request = 0;
  private busyTimer: number | undefined;
  private resizeTimer: number | undefined;
  private observer: ResizeObserver | null = null;
  private hovered = -1;
  private selected = -1;
  private record: NodeRecord | null = null;
  private lastClick = { index: -1, at: 0 };
  private pinned: string | null = null;
  private pointed: string | null = null;
  private visited: number[] = [];
  private zoomFrom: { kind: "in"; rect: { x: number; y: number; w: number; h: number } } | { kind: "out"; node: number } | null = null;
  private pendingPulse: number | null = null;
  private pulse = 0;
  private pulseFrame = 0;

  constructor(private readonly view: DiskView) {
    this.element = element("div", "map-section");
    const head = element("div", "map-head");
    this.crumbBox = element("div", "map-crumbs");
    this.switchBox = element("div", "map-switch");
    head.append(this.crumbBox, this.switchBox);
    this.litLineBox = element("p", "map-lit-line muted");
    this.area = element("div", "map-area");
    this.area.tabIndex = 0;
    this.canvasBox = element("div", "map-canvases");
    this.base = element("canvas", "map-base");
    this.overlay = element("canvas", "map-overlay");
    this.canvasBox.append(this.base, this.overlay);
    this.tip = element("div", "map-tip");
    this.tip.hidden = true;
    this.area.append(this.canvasBox, this.tip);
    this.legend = element("div", "map-legend");
    this.status = element("div", "map-status");
    this.element.append(head, this.litLineBox, this.area, this.legend, this.status);
    this.wire();
  }

  // ---- mounting and loading ----------------------------------------------------------------

  mount(body: HTMLElement): void {
    body.append(this.element);
    this.renderChrome();
    if (!this.observer && typeof ResizeObserver !== "undefined") {
      this.observer = new ResizeObserver(() => this.resized());
      this.observer.observe(this.area);
    }
    const wanted = this.measure();
    if (this.view.node !== this.loadedNode || this.view.version !== this.loadedVersion || this.changed(wanted)) void this.load(wanted);
  }

  unmount(): void {
    this.observer?.disconnect();
    this.observer = null;
    window.clearTimeout(this.resizeTimer);
    this.element.remove();
  }

  focus(): void {
    this.area.focus({ preventScroll: true });
  }

  /** Selects a file and pulses its outline once its folder's map is shown. */
  pulseWhenShown(id: number): void {
    this.pendingPulse = id;
  }

  private measure(): { width: number; height: number } {
    const rect = this.area.getBoundingClientRect();
    return mapSize(this.area.clientWidth, rect.top + window.scrollY, window.innerHeight);
  }

  private changed(wanted: { width: number; height: number }): boolean {
    return Math.abs(wanted.width - this.size.width) > 2 || Math.abs(wanted.height - this.size.height) > 2;
  }

  private resized(): void {
    window.clearTimeout(this.resizeTimer);
    this.resizeTimer = window.setTimeout(() => {
      if (!this.element.isConnected) return;
      const wanted = this.measure();
      if (this.changed(wanted)) void this.load(wanted);
    }, RESIZE_SETTLE_MS);
  }

  private async load(wanted: { width: number; height: number }): Promise<void> {
    const node = this.view.node;
    const ticket = ++this.request;
    window.clearTimeout(this.busyTimer);
    this.busyTimer = window.setTimeout(() => this.area.classList.add("busy"), BUSY_AFTER_MS);
    let answer: TreemapAnswer;
    let crumbs: Crumb[];
    try {
      [answer, crumbs] = await Promise.all([
        this.view.call<TreemapAnswer>("treemap", { node, width: wanted.width, height: wanted.height }),
        this.view.call<Crumb[]>("breadcrumb", { node }),
      ]);
    } catch (error) {
      if (ticket !== this.request) return;
      this.settle();
      diskError(error);
      return;
    }
    if (ticket !== this.request) return;
    this.settle();
    const nodeChanged = node !== this.loadedNode;
    if (nodeChanged) this.visited = this.visited.filter((v) => v !== node).concat(node);
    this.loadedNode = node;
    this.loadedVersion = this.view.version;
    this.size = wanted;
    this.tiles = Array.isArray(answer?.tiles) ? answer.tiles : [];
    this.places = Array.isArray(answer?.places) ? answer.places : [];
    this.types = Array.isArray(answer?.types) ? answer.types : [];
    this.crumbs = this.view.namedCrumbs(Array.isArray(crumbs) ? crumbs : []);
    this.drawn = this.tiles.map(isDrawn);
    this.total = mapTotal(this.tiles, this.places, this.types);
    if (nodeChanged) {
      this.selected = -1;
      this.record = null;
    } else if (this.selected >= this.tiles.length) this.selected = -1;
    this.hovered = -1;
    this.tip.hidden = true;
    this.drawBase();
    this.renderChrome();
    this.animateZoom();
    this.takePulse();
  }

  private settle(): void {
    window.clearTimeout(this.busyTimer);
    this.area.classList.remove("busy");
  }

  // ---- drawing -----------------------------------------------------------------------------

  private ratio(): number {
    return Math.min(2, Math.max(1, window.devicePixelRatio || 1));
  }

  private fit(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
    const ratio = this.ratio();
    const { width, height } = this.size;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    const ctx = canvas.getContext("2d");
    ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
    return ctx;
  }

  drawBase(): void {
    this.canvasBox.style.width = `${this.size.width}px`;
    this.canvasBox.style.height = `${this.size.height}px`;
    const ctx = this.fit(this.base);
    this.fit(this.overlay);
    this.litLayers.clear();
    this.accent = getComputedStyle(this.element).getPropertyValue("--accent").trim() || this.accent;
    if (ctx) drawTiles(ctx, this.tiles, this.drawn, this.colourBy);
    this.drawOverlay();
    this.prepareLitLayers();
  }

  private litKey(): string | null {
    return this.pointed ?? this.pinned;
  }

  /** The lit layer of a key, drawn once per key and colouring at one pixel per map pixel. */
  private litLayer(key: string): HTMLCanvasElement | null {
    let layer = this.litLayers.get(key);
    if (layer) return layer;
    layer = document.createElement("canvas");
    layer.width = Math.max(1, Math.round(this.size.width));
    layer.height = Math.max(1, Math.round(this.size.height));
    const ctx = layer.getContext("2d");
    if (!ctx) return null;
    const veil = getComputedStyle(this.element).getPropertyValue("--map-veil").trim() || "rgba(255,255,255,0.6)";
    drawLitLayer(ctx, this.tiles, this.drawn, this.colourBy, this.size.width, this.size.height, key, veil);
    this.litLayers.set(key, layer);
    return layer;
  }

  /** Draws the legend keys' lit layers one at a time while the page is idle, ready for pointing. */
  private prepareLitLayers(): void {
    const idle = globalThis.requestIdleCallback ?? ((run: () => void) => window.setTimeout(run, 50));
    const round = ++this.litIdle;
    const keys = this.entries().map((e) => e.key);
    const next = () => {
      if (round !== this.litIdle || !this.element.isConnected) return;
      const key = keys.shift();
      if (key === undefined) return;
      this.litLayer(key);
      idle(next);
    };
    idle(next);
  }

  private litImage(): HTMLCanvasElement | null {
    const key = this.litKey();
    return key === null ? null : this.litLayer(key);
  }

  drawOverlay(): void {
    const ctx = this.overlay.getContext("2d");
    if (!ctx) return;
    const ratio = this.ratio();
    const lit = this.litImage();
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawOverlay(
      ctx,
      this.tiles,
      this.drawn,
      this.size.width,
      this.size.height,
      {
        hovered: this.hovered,
        selected: this.selected,
        pulse: this.pulse,
        accent: this.accent,
      },
      lit,
    );
    this.area.dataset.lit = this.litKey() ?? "";
  }

  // ---- chrome: crumbs, colour switch, legend, lit line, status -----------------------------

  private renderChrome(): void {
    this.crumbBox.replaceChildren();
    this.crumbs.forEach((crumb, index) => {
      if (index > 0) this.crumbBox.append(element("span", "crumb-sep", " › "));
      if (index < this.crumbs.length - 1) this.crumbBox.append(button(crumb.name, "link crumb", () => this.openNode(crumb.id, null)));
      else this.crumbBox.append(element("span", "crumb current", crumb.name));
    });
    this.switchBox.replaceChildren(element("span", "muted", translate("map.colour_by")));
    const group = element("div", "segmented");
    group.setAttribute("role", "radiogroup");
    for (const [value, key] of [["place", "map.by_place"], ["type", "map.by_type"]] as const) {
      const choice = button(translate(key), "", () => this.setColourBy(value));
      choice.setAttribute("role", "radio");
      choice.dataset.colour = value;
      choice.setAttribute("aria-checked", String(this.colourBy === value));
      group.append(choice);
    }
    this.switchBox.append(group);
    this.renderLegend();
    this.renderLitLine();
    this.renderStatus();
  }

  setColourBy(value: ColourBy): void {
    this.colourBy = value;
    writeStored(COLOUR_KEY, value);
    this.pinned = null;
    this.pointed = null;
    this.drawBase();
    this.renderChrome();
  }

  private entries(): KeySize[] {
    return this.colourBy === "place" ? this.places : this.types;
  }

  private renderLegend(): void {
    this.legend.replaceChildren();
    const entries = this.entries();
    // Shares of the map's total, as its tips and status line give them, so that one size reads as
    // one share everywhere on the screen; the entries need not add up to that total (a folder's
    // own blocks are of no place and no kind).
    const total = this.total;
    const colours = this.colourBy === "place" ? PLACE_COLOURS : KIND_COLOURS;
    for (const entry of entries) {
      const key = button("", "legend-key", () => {
        this.pinned = this.pinned === entry.key ? null : entry.key;
        this.lightChanged();
      });
      key.dataset.key = entry.key;
      key.setAttribute("aria-pressed", String(this.pinned === entry.key));
      const swatch = element("span", "swatch");
      swatch.style.background = colours[entry.key] ?? colours.other;
      key.append(
        swatch,
        element("span", "legend-name", translate(`map.${this.colourBy === "place" ? "place" : "type"}.${entry.key}`)),
        element("span", "legend-size muted", `${formatSize(entry.size)} · ${percentText(share(entry.size, total))}`),
      );
      key.addEventListener("pointerenter", () => {
        this.pointed = entry.key;
        this.lightChanged();
      });
      key.addEventListener("pointerleave", () => {
        this.pointed = null;
        this.lightChanged();
      });
      this.legend.append(key);
    }
  }

  private lightChanged(): void {
    for (const key of this.legend.querySelectorAll<HTMLElement>(".legend-key")) {
      key.setAttribute("aria-pressed", String(this.pinned === key.dataset.key));
      key.classList.toggle("lit", this.litKey() === key.dataset.key);
    }
    this.renderLitLine();
    this.drawOverlay();
  }

  private renderLitLine(): void {
    const key = this.litKey();
    const entry = key === null ? undefined : this.entries().find((e) => e.key === key);
    const stats = key === null ? null : litStats(this.tiles, this.drawn, key, this.colourBy, entry?.size ?? 0);
    const line = litLine(stats, entry?.size ?? 0);
    this.litLineBox.dataset.line = line;
    this.litLineBox.textContent = translate(line, {
      count: stats?.count ?? 0,
      size: formatSize(stats?.size ?? 0),
      rest: formatSize(stats?.rest ?? 0),
    });
  }

  private renderStatus(): void {
    this.status.replaceChildren();
    if (this.tiles.length === 0) {
      this.status.append(element("span", "muted", translate("disk.empty_folder")));
      return;
    }
    const tile = this.tiles[this.selected];
    if (!tile) {
      this.status.append(element("span", "muted", translate("map.hint")));
      return;
    }
    const record = this.record && this.record.id === tile.i ? this.record : null;
    const line = element("div", "status-main");
    line.append(
      element("strong", "status-name", tileLabel(tile)),
      element("span", undefined, `${formatSize(tile.s)} · ${percentText(share(tile.s, this.total))}`),
    );
    if (tile.k === "dir") line.append(element("span", "muted", translate("disk.items", { count: tile.c })));
    else if (record?.modified) line.append(element("span", "muted", formatDate(record.modified)));
    this.status.append(line);
    if (tile.i !== null && (tile.k === "dir" || tile.k === "file")) {
      const id = tile.i;
      const actions = element("div", "status-actions");
      const system = record?.system ?? tile.sys;
      if (tile.k === "dir") actions.append(button(translate("map.zoom"), "link", () => this.openNode(id, this.selected)));
      if (system !== "ntfs") actions.append(button(translate("menu.open"), "link", () => this.openWithShell(id)));
      const name = record?.name ?? tile.n;
      actions.append(this.view.actions(id, name, tile.s, record?.protected ?? true, system, this.view.crumbsPath(this.crumbs)));
      this.status.append(actions);
    }
    if (record?.path) this.status.append(element("div", "status-path muted", record.path.split("/").join(" › ")));
    if (record?.system ?? tile.sys) this.status.append(element("div", "status-note muted", translate(`files.system.${record?.system ?? tile.sys}`)));
  }

  // ---- pointer and keys --------------------------------------------------------------------

  private wire(): void {
    this.overlay.addEventListener("pointermove", (event) => this.pointerMoved(event));
    this.overlay.addEventListener("pointerleave", () => {
      this.hovered = -1;
      this.tip.hidden = true;
      this.drawOverlay();
    });
    this.overlay.addEventListener("click", (event) => this.clicked(event));
    this.overlay.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      void this.contextMenu(event);
    });
    this.area.addEventListener("keydown", (event) => this.key(event));
    void listen("peek-closed", () => {
      if (this.previewOpen) this.area.focus();
      this.previewOpen = false;
    });
  }

  private point(event: MouseEvent): { x: number; y: number } {
    const rect = this.overlay.getBoundingClientRect();
    const scaleX = rect.width > 0 ? this.size.width / rect.width : 1;
    const scaleY = rect.height > 0 ? this.size.height / rect.height : 1;
    return { x: (event.clientX - rect.left) * scaleX, y: (event.clientY - rect.top) * scaleY };
  }

  private pointerMoved(event: PointerEvent): void {
    const { x, y } = this.point(event);
    const index = tileAt(this.tiles, this.drawn, x, y);
    if (index !== this.hovered) {
      this.hovered = index;
      this.drawOverlay();
      if (!this.menuOpen) this.fillTip(index);
    }
    if (index >= 0 && !this.menuOpen) this.placeTip(event);
  }

  private fillTip(index: number): void {
    if (index < 0) {
      this.tip.hidden = true;
      return;
    }
    const tile = this.tiles[index];
    const parts: HTMLElement[] = [
      element("strong", "tip-name", tileLabel(tile)),
      element("div", undefined, `${formatSize(tile.s)} · ${percentText(share(tile.s, this.total))}`),
    ];
    if (tile.k === "dir") parts.push(element("div", "muted", translate("disk.items", { count: tile.c })));
    if (tile.o) {
      const children = [];
      for (let at = index + 1; at < this.tiles.length; at += 1) {
        if (this.tiles[at].p === index && this.tiles[at].k !== "others") children.push(this.tiles[at]);
      }
      children.sort((a, b) => b.s - a.s);
      const list = element("ul", "tip-children");
      for (const child of children.slice(0, 3)) list.append(element("li", undefined, `${tileLabel(child)} · ${formatSize(child.s)}`));
      if (children.length > 0) parts.push(list);
    }
    if (tile.sys) parts.push(element("div", "tip-note", translate(`files.system.${tile.sys}`)));
    const names = [
      ...this.crumbs.map((c) => c.name),
      ...ancestorsOf(this.tiles, index)
        .reverse()
        .map((a) => this.tiles[a].n),
    ];
    parts.push(element("div", "tip-path muted", shortenFront(names.join(" › "))));
    this.tip.replaceChildren(...parts);
    this.tip.hidden = false;
  }

  private placeTip(event: PointerEvent): void {
    this.placeTipAt(event.clientX, event.clientY);
  }

  /** The tip of the tile the keyboard selected, at that tile, in place of the pointer's. */
  private tipAtTile(index: number): void {
    const tile = this.tiles[index];
    // The pointer's tile gives way: it is taken again when the pointer moves.
    this.hovered = -1;
    this.drawOverlay();
    this.fillTip(index);
    if (!tile || tile.x === null || tile.y === null || tile.w === null || tile.h === null) return;
    const rect = this.overlay.getBoundingClientRect();
    const scaleX = this.size.width > 0 ? rect.width / this.size.width : 1;
    const scaleY = this.size.height > 0 ? rect.height / this.size.height : 1;
    this.placeTipAt(rect.left + (tile.x + tile.w / 2) * scaleX, rect.top + (tile.y + tile.h / 2) * scaleY);
  }

  private placeTipAt(clientX: number, clientY: number): void {
    const area = this.area.getBoundingClientRect();
    const width = this.tip.offsetWidth;
    const height = this.tip.offsetHeight;
    let left = clientX - area.left + 14;
    let top = clientY - area.top + 16;
    if (left + width > area.width) left = Math.max(0, clientX - area.left - width - 14);
    if (top + height > area.height) top = Math.max(0, clientY - area.top - height - 12);
    this.tip.style.left = `${left}px`;
    this.tip.style.top = `${top}px`;
  }

  private clicked(event: MouseEvent): void {
    const { x, y } = this.point(event);
    const index = tileAt(this.tiles, this.drawn, x, y);
    this.area.focus({ preventScroll: true });
    if (index < 0) {
      this.select(-1);
      return;
    }
    const tile = this.tiles[index];
    const now = performance.now();
    const second = this.lastClick.index === index && now - this.lastClick.at <= SECOND_CLICK_MS;
    this.lastClick = { index, at: now };
    const onBand = tile.o === 2 && y - (tile.y ?? 0) < BAND + 2;
    if (second || onBand) {
      this.lastClick = { index: -1, at: 0 };
      this.openTile(index);
      return;
    }
    this.select(index);
  }

  select(index: number): Promise<void> {
    this.selected = index;
    this.record = null;
    this.drawOverlay();
    this.renderStatus();
    const tile = this.tiles[index];
    if (!tile || tile.i === null) return Promise.resolve();
    const id = tile.i;
    return this.view
      .call<NodeRecord>("node", { node: id })
      .then((record) => {
        if (this.tiles[this.selected]?.i !== id) return;
        this.record = record;
        this.renderStatus();
      })
      .catch((error) => {
        diskError(error);
      });
  }

  /** Opens a tile's folder, or for a file or bucket the folder it lies in. */
  private openTile(index: number): void {
    const tile = this.tiles[index];
    if (!tile) return;
    if (tile.k === "dir" && tile.i !== null) {
      this.openNode(tile.i, index);
      return;
    }
    const parent = tile.p === null ? null : this.tiles[tile.p];
    if (parent && parent.i !== null) this.openNode(parent.i, tile.p);
  }

  private openNode(node: number, fromIndex: number | null): void {
    if (node === this.view.node) return;
    const from = fromIndex === null ? null : this.tiles[fromIndex];
    if (from && from.x !== null && from.y !== null && from.w !== null && from.h !== null) {
      this.zoomFrom = { kind: "in", rect: { x: from.x, y: from.y, w: from.w, h: from.h } };
    } else if (this.crumbs.some((c) => c.id === node)) {
      this.zoomFrom = { kind: "out", node: this.view.node };
    } else this.zoomFrom = null;
    void this.view.open(node);
  }

  goUp(): void {
    const ancestors = this.crumbs.slice(0, -1).map((c) => c.id);
    if (ancestors.length === 0) return;
    for (let at = this.visited.length - 1; at >= 0; at -= 1) {
      if (ancestors.includes(this.visited[at])) {
        this.openNode(this.visited[at], null);
        return;
      }
    }
    this.openNode(ancestors[ancestors.length - 1], null);
  }

  private animateZoom(): void {
    const zoom = this.zoomFrom;
    this.zoomFrom = null;
    if (!zoom || reducedMotion() || typeof this.canvasBox.animate !== "function") return;
    const { width, height } = this.size;
    let from: string;
    if (zoom.kind === "in") {
      const r = zoom.rect;
      if (!(r.w > 0 && r.h > 0)) return;
      from = `translate(${r.x}px, ${r.y}px) scale(${r.w / width}, ${r.h / height})`;
    } else {
      const tile = this.tiles.find((t) => t.i === zoom.node);
      if (!tile || !(tile.w! > 0 && tile.h! > 0)) return;
      const sx = width / tile.w!;
      const sy = height / tile.h!;
      from = `translate(${-tile.x! * sx}px, ${-tile.y! * sy}px) scale(${sx}, ${sy})`;
    }
    this.canvasBox.animate([{ transform: from }, { transform: "none" }], {
      duration: ZOOM_MS,
      easing: "cubic-bezier(0.33, 1, 0.68, 1)",
    });
  }

  private takePulse(): void {
    if (this.pendingPulse === null) return;
    const index = this.tiles.findIndex((t) => t.i === this.pendingPulse);
    this.pendingPulse = null;
    if (index < 0) return;
    void this.select(index);
    if (reducedMotion()) return;
    const started = performance.now();
    cancelAnimationFrame(this.pulseFrame);
    const step = (now: number) => {
      const t = Math.min(1, (now - started) / PULSE_MS);
      this.pulse = t >= 1 ? 0 : Math.abs(Math.sin(t * Math.PI * 2));
      this.drawOverlay();
      if (t < 1) this.pulseFrame = requestAnimationFrame(step);
    };
    this.pulseFrame = requestAnimationFrame(step);
  }

  private key(event: KeyboardEvent): void {
    const directions: Record<string, Direction> = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down" };
    const tile = this.tiles[this.selected];
    if (isMenuKey(event)) {
      // The selected tile's menu, at the tile; with none selected, no menu at all.
      takeMenuKey(event);
      void this.keyboardMenu();
      return;
    }
    if (event.key in directions) {
      if (this.tiles.length === 0) return;
      const next = this.selected < 0 ? this.drawn.indexOf(true) : nearestTile(this.tiles, this.drawn, this.selected, directions[event.key]);
      if (next >= 0) {
        void this.select(next);
        this.tipAtTile(next);
      }
    } else if (event.key === "Enter") {
      if (this.selected >= 0) this.openTile(this.selected);
    } else if (event.key === " ") {
      if (tile?.k === "file" && tile.i !== null && !this.ownNtfs(tile)) void this.preview(tile.i);
    } else if (event.key === "Escape") {
      if (this.selected >= 0) {
        void this.select(-1);
        this.tip.hidden = true;
      } else this.goUp();
    } else if (event.key === "Backspace") {
      this.goUp();
    } else return;
    event.preventDefault();
  }

  // ---- actions -----------------------------------------------------------------------------

  /** Whether the tile is one of the NTFS volume's own files, which no application opens. */
  private ownNtfs(tile: Tile): boolean {
    return ((this.record?.id === tile.i ? this.record.system : null) ?? tile.sys) === "ntfs";
  }

  private openWithShell(node: number): void {
    this.view.call("open", { node }).catch((error) => diskError(error));
  }

  /** Opened by a key, a click or a menu item, the preview takes the focus, and gives it back to the map. */
  private async preview(node: number): Promise<void> {
    this.previewOpen = true;
    try {
      const { path } = await this.view.call<{ path: string }>("preview", { node });
      await invoke("peek_open", { path, caller: "main", keyboard: true });
    } catch (error) {
      this.previewOpen = false;
      diskError(error);
    }
  }

  /**
   * Copy path for a menu: the path is asked for as the menu opens, since the engine lets a page
   * write the clipboard only while it handles the click or key that asked for it, not after a
   * round trip to the program. Chosen before the answer has come, it is written once it comes.
   */
  private pathCopier(node: number): () => void {
    let known: string | null = null;
    const asked = this.view.call<{ path: string }>("path", { node }).then(({ path }) => (known = path));
    asked.catch(() => undefined);
    return () => {
      const written = known !== null ? navigator.clipboard.writeText(known) : asked.then((path) => navigator.clipboard.writeText(path));
      written.catch(diskError);
    };
  }

  private async contextMenu(event: MouseEvent): Promise<void> {
    const { x, y } = this.point(event);
    const index = tileAt(this.tiles, this.drawn, x, y);
    if (index < 0) return;
    // The map has the focus while the menu shows, and again once it closes.
    this.area.focus({ preventScroll: true });
    await this.select(index);
    this.menuFor(index, event.clientX, event.clientY, undefined, this.area);
  }

  private async keyboardMenu(): Promise<void> {
    const index = this.selected;
    const tile = this.tiles[index];
    if (!tile || tile.x === null || tile.y === null || tile.w === null || tile.h === null) return;
    if (!this.record && tile.i !== null) await this.select(index);
    const rect = this.overlay.getBoundingClientRect();
    const scaleX = this.size.width > 0 ? rect.width / this.size.width : 1;
    const scaleY = this.size.height > 0 ? rect.height / this.size.height : 1;
    // The keyboard's place is the map: it has the focus again once the menu closes.
    this.menuFor(index, rect.left + (tile.x + tile.w / 2) * scaleX, rect.top + (tile.y + tile.h / 2) * scaleY, undefined, this.area);
  }

  private menuFor(index: number, clientX: number, clientY: number, onClose?: () => void, returnTo?: HTMLElement): void {
    const tile = this.tiles[index];
    if (!tile || tile.i === null || (tile.k !== "dir" && tile.k !== "file")) return;
    const id = tile.i;
    const record = this.record?.id === id ? this.record : null;
    const items: MenuItem[] = [];
    // The NTFS volume's own files are no files an application or the preview could show.
    const ntfs = (record?.system ?? tile.sys) === "ntfs";
    if (tile.k === "dir") items.push({ label: translate("map.zoom"), run: () => this.openNode(id, index) });
    if (!ntfs) items.push({ label: translate("menu.open"), run: () => this.openWithShell(id) });
    if (tile.k === "file" && !ntfs) items.push({ label: translate("menu.preview.windows"), run: () => void this.preview(id) });
    if (!ntfs) items.push({ label: translate("disk.reveal.windows"), run: () => this.view.reveal(id) });
    items.push({ label: translate("menu.copy_path"), run: this.pathCopier(id) });
    if (record && !record.protected) {
      items.push({ label: translate("disk.trash.windows"), run: () => void this.view.trash(id, record.name, record.size) });
    }
    // The tile's tip would show under the menu: it stays hidden while the menu is open.
    this.tip.hidden = true;
    this.menuOpen = true;
    const closed = () => {
      this.menuOpen = false;
      // The next move over the map fills the tip afresh, on the same tile too.
      this.hovered = -1;
      onClose?.();
    };
    openContextMenu(clientX, clientY, items, closed, returnTo);
  }
}
