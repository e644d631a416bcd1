// The size a large picture is asked for in, and when a grown window asks again.
import { describe, expect, it } from "vitest";
import { scaledAgain, scaledBox } from "../../src/peek/kinds";

const screen = { width: 1920, height: 1080 };

describe("scaled pictures", () => {
  it("asks for the body's box in device pixels, within the side limit, or the screen before layout", () => {
    const cases: [{ width: number; height: number }, number, { width: number; height: number }][] = [
      [{ width: 880, height: 560.4 }, 1, { width: 880, height: 560 }],
      [{ width: 880, height: 560 }, 2, { width: 1760, height: 1120 }],
      [{ width: 880, height: 560 }, 1.25, { width: 1100, height: 700 }],
      [{ width: 5000, height: 560 }, 1, { width: 4096, height: 560 }],
      [{ width: 880, height: 560 }, Number.NaN, { width: 880, height: 560 }],
      [{ width: 0, height: 0 }, 1, { width: 1920, height: 1080 }],
      [{ width: 880, height: 20 }, 2, { width: 3840, height: 2160 }],
    ];
    for (const [box, ratio, want] of cases) expect(scaledBox(box, ratio, screen), JSON.stringify([box, ratio])).toEqual(want);
  });

  it("asks again only when the box grew past an eighth on a side the picture filled", () => {
    const asked = { width: 880, height: 560 };
    const cases: [{ width: number; height: number }, { width: number; height: number }, boolean][] = [
      [{ width: 880, height: 440 }, { width: 1200, height: 560 }, true],  // filled the width, which grew
      [{ width: 880, height: 440 }, { width: 880, height: 900 }, false],  // only the other side grew
      [{ width: 700, height: 560 }, { width: 880, height: 700 }, true],
      [{ width: 700, height: 560 }, { width: 880, height: 620 }, false],  // by less than an eighth
      [{ width: 300, height: 200 }, { width: 3000, height: 2000 }, false],  // the picture's own size
    ];
    for (const [drawn, now, want] of cases) expect(scaledAgain(drawn, asked, now), JSON.stringify([drawn, now])).toBe(want);
  });
});
