import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Debounce } from "../../src/shared/debounce";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

type Step = [at: number, call: "schedule" | "cancel"];

// Plays the calls at their times with a 100 ms delay; answers when the action ran.
function play(steps: Step[]): number[] {
  const ran: number[] = [];
  const debounce = new Debounce(100, () => ran.push(Date.now()));
  for (const [at, call] of steps) {
    vi.advanceTimersByTime(at - Date.now());
    debounce[call]();
  }
  vi.advanceTimersByTime(1000);
  return ran;
}

describe("Debounce", () => {
  it.each<[string, Step[], number[]]>([
    ["one call runs after the delay", [[0, "schedule"]], [100]],
    ["calls inside the delay move the run", [[0, "schedule"], [60, "schedule"], [150, "schedule"]], [250]],
    ["calls further apart run each", [[0, "schedule"], [100, "schedule"], [230, "schedule"]], [100, 200, 330]],
    ["a cancel drops the pending run", [[0, "schedule"], [99, "cancel"]], []],
    ["a schedule after a cancel counts from itself", [[0, "schedule"], [50, "cancel"], [70, "schedule"]], [170]],
    ["a cancel with nothing pending changes nothing", [[0, "cancel"], [10, "schedule"], [110, "cancel"]], [110]],
  ])("%s", (_name, steps, want) => {
    expect(play(steps)).toEqual(want);
  });

  it("can be scheduled again from its own action", () => {
    const ran: number[] = [];
    const debounce: Debounce = new Debounce(100, () => {
      ran.push(Date.now());
      if (ran.length === 1) debounce.schedule();
    });
    debounce.schedule();
    vi.advanceTimersByTime(1000);
    expect(ran).toEqual([100, 200]);
  });
});
