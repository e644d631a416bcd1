// The ring chart: an SVG of the current folder's rings with hover lift, a centre disc and the
// animated move from one folder's layout to the next.
import { visibleName } from "../../shared/names";
import { translate } from "../../shared/i18n";
import { formatSize } from "../../menu/format";
import { canvasFont, drawDiscText, fitDiscText } from "./disc-text";
import { easeInOutCubic, percentText, reducedMotion, share } from "./numbers";
import {
  CENTRE_RADIUS,
  layoutRing,
  liftOffset,
  RING_BOX,
  roundness,
  sectorPath,
  type Segment,
} from "./ring-layout";
import type { RingNode } from "./types";

const SVG = "http://www.w3.org/2000/svg";
const ZOOM_MS = 520;
const CENTRE_RESTORE_MS = 80;
/** The centre's texts keep this far inside the disc's edge. */
const CENTRE_PADDING = 6;
const LINE_HEIGHT = 1.2;
const SMALLEST = 11;
/** The centre's texts as styled: the name (up to two lines), the size and the share. */
const NAME = { size: 15, weight: 600 };
const SIZE = { size: 14, weight: 400 };
const SHARE = { size: 12, weight: 400 };

export type Transition = "in" | "out" | "jump" | "bloom" | "none";

export interface RingEvents {
  open(id: number): void;
  pick(id: number | null, parent: number | null): void;
  up(): void;
  hover(key: string | null): void;
}

/** The label a segment shows: buckets and aggregates have texts of their own. */
export function segmentLabel(segment: { kind: string; name: string }, items = 0): string {
  if (segment.kind === "others") return translate("disk.others");
  if (segment.kind === "other_space") return translate("disk.other_space");
  if (segment.kind === "small_files") return translate("disk.small_files", { count: items });
  return visibleName(segment.name);
}

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attributes: Record<string, string> = {}): SVGElementTagNameMap[K] {
  const made = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
  return made;
}

export class RingChart {
  readonly element: HTMLDivElement;
  private readonly svgRoot: SVGSVGElement;
  private readonly group: SVGGElement;
  private readonly centreName: SVGTextElement;
  private readonly centreSize: SVGTextElement;
  private readonly centreShare: SVGTextElement;
  private readonly centreTip: SVGTitleElement;
  private centreFull = "";
  private segments: Segment[] = [];
  private paths = new Map<string, SVGPathElement>();
  private centre = { name: "", size: 0 };
  private total = 0;
  private restoreTimer: number | undefined;
  private frame = 0;
  private lit: string | null = null;

  constructor(private readonly events: RingEvents) {
    this.element = document.createElement("div");
    this.element.className = "ring-chart";
    this.svgRoot = svg("svg", { viewBox: `0 0 ${RING_BOX} ${RING_BOX}`, role: "img" });
    this.group = svg("g");
    const disc = svg("circle", { cx: String(RING_BOX / 2), cy: String(RING_BOX / 2), r: String(CENTRE_RADIUS), class: "ring-centre" });
    disc.addEventListener("click", () => this.events.up());
    this.centreName = svg("text", { class: "ring-centre-name" });
    this.centreSize = svg("text", { class: "ring-centre-size" });
    this.centreShare = svg("text", { class: "ring-centre-share" });
    for (const text of [this.centreName, this.centreSize, this.centreShare]) text.setAttribute("text-anchor", "middle");
    const centre = svg("g", { class: "ring-centre-group" });
    this.centreTip = svg("title");
    centre.append(this.centreTip, disc, this.centreName, this.centreSize, this.centreShare);
    this.svgRoot.append(this.group, centre);
    this.element.append(this.svgRoot);
  }

  /** The segments now shown (for the list's colours and for tests). */
  shown(): readonly Segment[] {
    return this.segments;
  }

  update(chart: RingNode, depth: number, extra: RingNode | null, centre: { name: string; size: number }, transition: Transition): void {
    const before = new Map(this.segments.map((s) => [s.key, s]));
    this.segments = layoutRing(chart, depth, extra);
    this.total = chart.size + (extra?.size ?? 0);
    this.centre = centre;
    this.showCentre(null);
    this.group.replaceChildren();
    this.paths.clear();
    for (const segment of this.segments) {
      const path = svg("path", { class: `ring-seg kind-${segment.kind}`, "data-key": segment.key });
      if (segment.id !== null) path.dataset.node = String(segment.id);
      path.style.fill = segment.fill;
      const { outline } = roundness(segment);
      if (outline > 0) {
        path.style.stroke = segment.fill;
        path.style.strokeWidth = String(outline);
        path.style.strokeLinejoin = "round";
      }
      path.addEventListener("pointerenter", () => {
        this.light(segment.key);
        this.events.hover(segment.key);
      });
      path.addEventListener("pointerleave", () => {
        this.light(null);
        this.events.hover(null);
      });
      path.addEventListener("click", () => this.clicked(segment));
      this.group.append(path);
      this.paths.set(segment.key, path);
    }
    cancelAnimationFrame(this.frame);
    if (transition === "none" || transition === "jump" || reducedMotion() || (transition !== "bloom" && before.size === 0)) {
      this.draw(1, new Map());
    } else {
      this.animate(transition === "bloom" ? new Map() : before, transition === "bloom");
    }
  }

  /** Highlights one segment (lifted, centre text) or none. */
  light(key: string | null): void {
    if (this.lit === key) return;
    if (this.lit) {
      const old = this.paths.get(this.lit);
      old?.classList.remove("lit");
      old?.style.removeProperty("transform");
    }
    this.lit = key;
    window.clearTimeout(this.restoreTimer);
    const segment = key ? this.segments.find((s) => s.key === key) : undefined;
    const path = key ? this.paths.get(key) : undefined;
    if (segment && path) {
      const { dx, dy } = liftOffset(segment);
      path.classList.add("lit");
      path.style.transform = `translate(${dx.toFixed(2)}px, ${dy.toFixed(2)}px)`;
      this.showCentre(segment);
    } else {
      this.restoreTimer = window.setTimeout(() => this.showCentre(null), CENTRE_RESTORE_MS);
    }
  }

  private showCentre(segment: Segment | null): void {
    if (segment) {
      this.centreFull = segmentLabel(segment);
      this.centreSize.dataset.text = formatSize(segment.size);
      this.centreShare.dataset.text = percentText(share(segment.size, this.total));
      this.element.dataset.centre = segment.key;
    } else {
      this.centreFull = this.centre.name;
      this.centreSize.dataset.text = formatSize(this.centre.size);
      this.centreShare.dataset.text = "";
      delete this.element.dataset.centre;
    }
    this.centreTip.textContent = this.centreFull;
    this.fitCentre();
  }

  /** Fits the centre's texts to the disc as one block centred on the middle: the name on up to
   * two lines, then the size and the share (when there is one) on a line each. */
  private fitCentre(): void {
    const mid = RING_BOX / 2;
    const radius = CENTRE_RADIUS - CENTRE_PADDING;
    const shareText = this.centreShare.dataset.text ?? "";
    const below = [SIZE, ...(shareText ? [SHARE] : [])];
    const name = canvasFont(this.centreName, NAME.weight);
    const size = canvasFont(this.centreSize, SIZE.weight);
    // A line's glyphs sit in the middle of its line box.
    const inBox = (font: { ascent: number; descent: number }, pixels: number) => (pixels * (LINE_HEIGHT + font.ascent - font.descent)) / 2;
    const top = (count: number, pixels: number) => -(count * pixels * LINE_HEIGHT + below.reduce((sum, line) => sum + line.size * LINE_HEIGHT, 0)) / 2;
    const nameBaseline = (index: number, count: number, pixels: number) => top(count, pixels) + index * pixels * LINE_HEIGHT + inBox(name, pixels);
    const fitted = fitDiscText(this.centreFull, { ...name, radius, size: NAME.size, minSize: SMALLEST, maxLines: 2, baseline: nameBaseline });
    drawDiscText(this.centreName, fitted, mid, mid, nameBaseline);
    let lineTop = top(fitted.lines.length, fitted.size) + fitted.lines.length * fitted.size * LINE_HEIGHT;
    for (const [label, style, text] of [
      [this.centreSize, SIZE, this.centreSize.dataset.text ?? ""],
      [this.centreShare, SHARE, shareText],
    ] as const) {
      const baseline = lineTop + inBox(size, style.size);
      const line = fitDiscText(text, { ...size, radius, size: style.size, minSize: Math.min(SMALLEST, style.size), maxLines: 1, baseline: () => baseline });
      drawDiscText(label, line, mid, mid, () => baseline);
      lineTop += style.size * LINE_HEIGHT;
    }
  }

  private clicked(segment: Segment): void {
    if (segment.kind === "dir" && segment.id !== null && (segment.hasChildren || segment.size > 0)) {
      this.events.open(segment.id);
      return;
    }
    this.events.pick(segment.id, segment.level === 0 ? null : segment.parent);
  }

  private draw(progress: number, from: Map<string, { a0: number; a1: number; r0: number; r1: number }>): void {
    for (const segment of this.segments) {
      const path = this.paths.get(segment.key)!;
      const start = from.get(segment.key);
      let { a0, a1, r0, r1 } = segment;
      if (progress < 1 && start) {
        a0 = start.a0 + (a0 - start.a0) * progress;
        a1 = start.a1 + (a1 - start.a1) * progress;
        r0 = start.r0 + (r0 - start.r0) * progress;
        r1 = start.r1 + (r1 - start.r1) * progress;
      }
      path.setAttribute("d", sectorPath(a0, a1, r0, r1, roundness({ a0, a1, r0 }).pad));
    }
  }

  private animate(before: Map<string, Segment>, bloom: boolean): void {
    // Segments without an earlier place grow from their own middle angle (all of them on a bloom).
    const from = new Map<string, { a0: number; a1: number; r0: number; r1: number }>();
    for (const segment of this.segments) {
      const old = before.get(segment.key);
      if (old) from.set(segment.key, old);
      else if (bloom) from.set(segment.key, { a0: segment.a0 * 0.2, a1: segment.a0 * 0.2, r0: segment.r0, r1: segment.r0 });
      else {
        const middle = (segment.a0 + segment.a1) / 2;
        from.set(segment.key, { a0: middle, a1: middle, r0: segment.r0, r1: segment.r1 });
      }
    }
    const started = performance.now();
    const step = (now: number) => {
      const t = Math.min(1, (now - started) / ZOOM_MS);
      this.draw(easeInOutCubic(t), from);
      if (t < 1) this.frame = requestAnimationFrame(step);
    };
    this.draw(0, from);
    this.frame = requestAnimationFrame(step);
  }
}
