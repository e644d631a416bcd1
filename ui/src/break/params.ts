// What the break page reads from its address.

export interface BreakParams {
  intensity: string;
  seconds: number;
  skip: number;
  sat: number;
  focus: boolean;
  /** A form id of lower-case letters, digits and underscores, else none. */
  ling: string | null;
  /** Whether this window carries the break (the others show the backdrop alone). */
  primary: boolean;
  lang: string | null;
  solid: boolean;
}

function count(value: string | null, fallback: number): number {
  if (value === null || value.trim() === "") return fallback;
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? n : fallback;
}

export function readParams(search: string): BreakParams {
  const q = new URLSearchParams(search);
  const ling = q.get("ling");
  return {
    intensity: q.get("intensity") || "medium",
    seconds: count(q.get("seconds"), 180),
    skip: count(q.get("skip"), 0),
    sat: count(q.get("sat"), 45),
    focus: q.get("reason") === "focus",
    ling: ling !== null && /^[a-z0-9_]+$/.test(ling) ? ling : null,
    primary: q.get("primary") !== "0",
    lang: q.get("lang"),
    solid: q.has("solid"),
  };
}

/** Seconds as minutes, a colon and two digits of seconds: 180 -> "3:00". */
export function clockText(seconds: number): string {
  const whole = Math.max(0, Math.ceil(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** The time a break first showed, from its page address's fragment ("#opened=1700000000000"). */
export function openedAt(hash: string): number | null {
  const found = /^#opened=(\d{1,15})$/.exec(hash);
  return found ? Number(found[1]) : null;
}
