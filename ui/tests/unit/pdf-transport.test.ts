import { describe, expect, it } from "vitest";
import { RangeTransport } from "../../src/peek/pdf";
import type { RangeReader } from "../../src/peek/ranges";

const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

// A reader whose reads wait until they are let through, each answered with blanks.
function heldReader() {
  const reads: { ranges: [number, number][]; through: () => void }[] = [];
  const reader = {
    readEach(ranges: [number, number][], each: (index: number, bytes: Uint8Array) => void) {
      return new Promise<void>((resolve) => {
        reads.push({
          ranges,
          through: () => {
            ranges.forEach(([begin, end], i) => each(i, new Uint8Array(end - begin)));
            resolve();
          },
        });
      });
    },
    close() {},
  };
  return { reader: reader as unknown as RangeReader, reads };
}

describe("the PDF range transport", () => {
  it("sends asks that come while a read is out with the next read, however spread out", async () => {
    const { reader, reads } = heldReader();
    const transport = new RangeTransport(reader, 100_000_000, new Uint8Array(65_536), undefined, (e) => {
      throw e;
    });
    const answered: number[] = [];
    transport.addRangeListener((begin: number) => answered.push(begin));
    transport.requestDataRange(1_000_000, 1_008_192);
    for (let i = 0; i < 10 && !reads.length; i++) await turn();
    expect(reads).toHaveLength(1);
    // 400 asks, a few turns apart each, as a busy machine's worker sends them.
    for (let page = 1; page <= 400; page++) {
      transport.requestDataRange(1_000_000 + page * 200_000, 1_008_192 + page * 200_000);
      for (let t = 0; t < 3; t++) await turn();
    }
    expect(reads).toHaveLength(1);
    reads[0].through();
    for (let i = 0; i < 200 && reads.length < 2; i++) await turn();
    expect(reads).toHaveLength(2);
    expect(reads[1].ranges).toHaveLength(400);
    reads[1].through();
    await turn();
    expect(answered).toHaveLength(401);
    expect(reads).toHaveLength(2);
  });
});
