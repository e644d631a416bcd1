import { afterEach, describe, expect, it, vi } from "vitest";
import { PDF_CHUNK, RangeTransport } from "../../src/peek/pdf";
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

const fail = (e: unknown) => {
  throw e;
};

describe("the PDF range transport", () => {
  afterEach(() => vi.useRealTimers());

  it("sends asks that come while a read is out with the next read, however spread out", async () => {
    const { reader, reads } = heldReader();
    const transport = new RangeTransport(reader, 100_000_000, new Uint8Array(65_536), undefined, fail);
    const answered: number[] = [];
    transport.addRangeListener((begin: number) => answered.push(begin));
    transport.requestDataRange(1_000_000, 1_008_192);
    for (let i = 0; i < 50 && !reads.length; i++) await turn();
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

  it("reads asks that trickle in over many turns in one go, each ending on a piece's edge", async () => {
    vi.useFakeTimers({ now: 0, toFake: ["setTimeout", "performance"] });
    const size = 80_000_000;
    const { reader, reads } = heldReader();
    const transport = new RangeTransport(reader, size, new Uint8Array(65_536), undefined, fail);
    // The page objects of a long document, one message each from pdf.js's worker, as they come
    // with no read out: over many turns of the page's event loop.
    for (let page = 0; page < 400; page++) {
      const begin = Math.floor((100_000 + page * 199_999) / PDF_CHUNK) * PDF_CHUNK;
      transport.requestDataRange(begin, begin + PDF_CHUNK);
      await vi.advanceTimersByTimeAsync(0.25);
    }
    // The last piece of the file is short.
    transport.requestDataRange(size - (size % PDF_CHUNK), size);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(reads).toHaveLength(1);
    expect(reads[0].ranges).toHaveLength(401);
    // pdf.js takes a piece only whole: each read ends on a piece's edge or at the file's end.
    for (const [, end] of reads[0].ranges) expect(end === size || end % PDF_CHUNK === 0).toBe(true);
  });

  it("answers an ask within the file's end at once, with the rest of the file", () => {
    const size = 5_000_000;
    const { reader, reads } = heldReader();
    const tail = new Uint8Array(262_144).map((_, i) => i % 251);
    const transport = new RangeTransport(reader, size, new Uint8Array(65_536), { start: size - tail.length, bytes: tail }, fail);
    const answered: [number, Uint8Array][] = [];
    transport.addRangeListener((begin: number, bytes: Uint8Array) => answered.push([begin, bytes]));
    // A cross-reference table's first piece: what follows it is answered with it, so that pdf.js
    // does not ask for each piece in turn.
    const begin = size - 100 * PDF_CHUNK;
    transport.requestDataRange(begin, begin + PDF_CHUNK);
    expect(answered).toHaveLength(1);
    expect(answered[0][0]).toBe(begin);
    expect(answered[0][1]).toEqual(tail.subarray(begin - (size - tail.length)));
    expect(reads).toHaveLength(0);
  });
});
