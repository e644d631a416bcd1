// The fast-mode offer as the Disk view uses it. The offer's state and chip live in
// ../fast-mode.ts when that view is part of the build; without it the view shows no chip.
export interface FastOffer {
  init?(): Promise<void> | void;
  refresh?(): Promise<void> | void;
  onChange?(callback: () => void): void;
  onSwitchedOn?(callback: () => void): void;
  offer?(kind: "scan" | "search", moduleId: string, note?: string): HTMLElement | null;
}

type OfferModule = Record<string, unknown>;

const found = import.meta.glob<OfferModule>("../fast-mode.ts", { eager: true });

/** The window's one offer state, when the fast-mode code is present. */
export function fastOffer(): FastOffer | null {
  const module = Object.values(found)[0];
  if (!module) return null;
  const shared = module.fastModeState;
  if (typeof shared === "function") return (shared as () => FastOffer)();
  if (shared && typeof shared === "object") return shared as FastOffer;
  const Maker = module.FastModeState as (new () => FastOffer) | undefined;
  return Maker ? new Maker() : null;
}
