// Geometry and colours of the ring chart: one segment per node of the `sunburst` answer.
import type { NodeKind, RingNode } from "./types";

export const RING_BOX = 460;
export const INNER_RADIUS = (RING_BOX / 2 - 10) * 0.3;
export const RING_SPAN = 154;
export const CENTRE_RADIUS = 62;
export const HUES = [218, 14, 152, 38, 262, 186, 340, 88, 200, 26];
const TURN = Math.PI * 2;

export interface Segment {
  /** Stable key for animation: the node id, or the parent's key with "+" for an aggregate. */
  key: string;
  id: number | null;
  parent: number | null;
  name: string;
  kind: NodeKind;
  size: number;
  hasChildren: boolean;
  level: number;
  index: number;
  a0: number;
  a1: number;
  r0: number;
  r1: number;
  hue: number;
  fill: string;
}

function fillOf(kind: NodeKind, hue: number, level: number, index: number): string {
  if (kind === "others") return "var(--ring-others)";
  if (kind === "other_space") return "var(--ring-other-space)";
  const saturation = kind === "small_files" ? 14 : 66 - 7 * level;
  const lightness = 56 + 7 * level + 5 * (index % 2);
  return `hsl(${hue} ${saturation}% ${lightness}%)`;
}

/**
 * Lays out the chart's children clockwise from the top, each taking its share of `total` (the
 * chart's size plus any extra slice) of a full turn; nodes of size 0 are left out.
 */
export function layoutRing(chart: RingNode, depth: number, extra: RingNode | null = null): Segment[] {
  const rings = Math.max(1, depth);
  const thickness = RING_SPAN / rings;
  const total = chart.size + (extra?.size ?? 0);
  const segments: Segment[] = [];
  const place = (nodes: RingNode[], parent: RingNode, parentKey: string, level: number, start: number, parentHue: number | null) => {
    if (level >= rings) return;
    let angle = start;
    nodes.forEach((node, index) => {
      if (!(node.size > 0)) return;
      const sweep = total > 0 ? (node.size / total) * TURN : 0;
      const hue = parentHue === null ? HUES[index % HUES.length] : parentHue + ((index * 23) % 60) - 30;
      const key = node.id === null ? `${parentKey}+${node.kind}` : String(node.id);
      segments.push({
        key,
        id: node.id,
        parent: parent.id,
        name: node.name,
        kind: node.kind,
        size: node.size,
        hasChildren: (node.children?.length ?? 0) > 0,
        level,
        index,
        a0: angle,
        a1: angle + sweep,
        r0: INNER_RADIUS + level * thickness,
        r1: INNER_RADIUS + (level + 1) * thickness,
        hue,
        fill: fillOf(node.kind, hue, level, index),
      });
      place(node.children ?? [], node, key, level + 1, angle, hue);
      angle += sweep;
    });
  };
  const top = extra ? [...(chart.children ?? []), extra] : chart.children ?? [];
  place(top, chart, String(chart.id), 0, 0, null);
  return segments;
}

/** Corner pad and outline width by the segment's arc length at its inner radius. */
export function roundness(segment: { a0: number; a1: number; r0: number }): { pad: number; outline: number } {
  const arc = (segment.a1 - segment.a0) * segment.r0;
  if (arc > 9.3) return { pad: 3.9, outline: 5.2 };
  if (arc > 3.6) return { pad: 1.3, outline: 0 };
  return { pad: 0, outline: 0 };
}

function point(angle: number, radius: number): string {
  // Angle 0 is the top; angles grow clockwise.
  const x = RING_BOX / 2 + radius * Math.sin(angle);
  const y = RING_BOX / 2 - radius * Math.cos(angle);
  return `${x.toFixed(2)} ${y.toFixed(2)}`;
}

/** The SVG path of an annular sector, shrunk by `pad` on every side. */
export function sectorPath(a0: number, a1: number, r0: number, r1: number, pad = 0): string {
  let inner = r0 + pad;
  let outer = r1 - pad;
  if (outer <= inner) outer = inner = (r0 + r1) / 2;
  const sweep = a1 - a0;
  if (sweep >= TURN - 1e-6) {
    // A full ring: two half arcs on each radius.
    const mid = a0 + Math.PI;
    return (
      `M${point(a0, outer)}A${outer} ${outer} 0 1 1 ${point(mid, outer)}A${outer} ${outer} 0 1 1 ${point(a0, outer)}Z` +
      `M${point(a0, inner)}A${inner} ${inner} 0 1 0 ${point(mid, inner)}A${inner} ${inner} 0 1 0 ${point(a0, inner)}Z`
    );
  }
  const padOuter = outer > 0 ? Math.min(sweep / 2, pad / outer) : 0;
  const padInner = inner > 0 ? Math.min(sweep / 2, pad / inner) : 0;
  const o0 = a0 + padOuter;
  const o1 = a1 - padOuter;
  const i0 = a0 + padInner;
  const i1 = a1 - padInner;
  const largeOuter = o1 - o0 > Math.PI ? 1 : 0;
  const largeInner = i1 - i0 > Math.PI ? 1 : 0;
  return (
    `M${point(o0, outer)}A${outer} ${outer} 0 ${largeOuter} 1 ${point(o1, outer)}` +
    `L${point(i1, inner)}A${inner} ${inner} 0 ${largeInner} 0 ${point(i0, inner)}Z`
  );
}

/** The offset that lifts a segment outwards along its middle angle. */
export function liftOffset(segment: { a0: number; a1: number }, distance = 6): { dx: number; dy: number } {
  const middle = (segment.a0 + segment.a1) / 2;
  return { dx: distance * Math.sin(middle), dy: -distance * Math.cos(middle) };
}
