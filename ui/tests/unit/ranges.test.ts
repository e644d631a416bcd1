// The range reader against a server that answers as the asset scheme does, with caps of its own:
// many ranges in few requests, what a capped answer left out asked again, and reads refused.
import { describe, expect, it } from "vitest";
import { RANGE_PARTS, RANGE_PIECE, RangeReader, RangeRefused } from "../../src/peek/ranges";

const SIZE = 40 * 1024 * 1024;
// The file's bytes, none like its neighbours for long.
const FILE = new Uint8Array(new ArrayBuffer(SIZE));
for (let i = 0; i < SIZE; i++) FILE[i] = (i * 7 + (i >> 12)) & 0xff;
const bytesOf = (begin: number, end: number): Uint8Array<ArrayBuffer> => FILE.subarray(begin, end);
const same = (a: Uint8Array | undefined, b: Uint8Array) => a !== undefined && Buffer.compare(a, b) === 0;

interface Server {
  ranges: string[];
  fetch: (url: string, init: RequestInit) => Promise<Response>;
}

/** Answers Range requests for a file of `size` bytes: one range as itself, several in one
 * multipart body, at most `pieceCap` bytes and `partsCap` ranges in all (the rest left out). */
function server(size = SIZE, pieceCap = RANGE_PIECE, partsCap = RANGE_PARTS): Server {
  const ranges: string[] = [];
  const encoder = new TextEncoder();
  return {
    ranges,
    fetch: async (_url, init) => {
      const range = new Headers(init.headers).get("Range")!;
      ranges.push(range);
      const answered: [number, number][] = [];
      let left = pieceCap;
      for (const spec of range.replace(/^bytes=/, "").split(",")) {
        const [from, to] = spec.split("-");
        const start = from === "" ? Math.max(0, size - Number(to)) : Number(from);
        if (start >= size || left === 0 || answered.length === partsCap) continue;
        const end = Math.min(size - 1, from === "" || to === "" ? size - 1 : Number(to), start + left - 1);
        answered.push([start, end]);
        left -= end - start + 1;
      }
      if (!answered.length) return new Response(null, { status: 416, headers: { "Content-Range": `bytes */${size}` } });
      if (!range.includes(",")) {
        const [[start, end]] = answered;
        return new Response(bytesOf(start, end + 1), { status: 206, headers: { "Content-Range": `bytes ${start}-${end}/${size}` } });
      }
      const body: BlobPart[] = [];
      for (const [start, end] of answered) {
        body.push(encoder.encode(`\r\n--XY\r\nContent-Type: application/pdf\r\nContent-Range: bytes ${start}-${end}/${size}\r\n\r\n`));
        body.push(bytesOf(start, end + 1));
      }
      body.push(encoder.encode("\r\n--XY--\r\n"));
      return new Response(new Blob(body), { status: 206, headers: { "Content-Type": "multipart/byteranges; boundary=XY" } });
    },
  };
}

async function readAll(reader: RangeReader, ranges: [number, number][]): Promise<Uint8Array[]> {
  const out: Uint8Array[] = [];
  await reader.readEach(ranges, (index, bytes) => (out[index] = bytes.slice()));
  return out;
}

describe("range reader", () => {
  it("reads many ranges in as few requests as the caps allow, each range its own bytes", async () => {
    // Ranges spread over the file, one picture's length apart, some meeting or overlapping.
    const spread = Array.from({ length: 400 }, (_, i): [number, number] => [i * 100_000, i * 100_000 + 16_384]);
    const cases: { name: string; ranges: [number, number][]; pieceCap?: number; partsCap?: number; requests: number }[] = [
      { name: "spread", ranges: spread, requests: 1 },
      { name: "meeting and overlapping", ranges: [[8192, 16384], [0, 8192], [4096, 12288], [30_000, 30_001]], requests: 1 },
      { name: "more bytes than one answer holds", ranges: [[0, RANGE_PIECE], [SIZE - 10, SIZE], [RANGE_PIECE + 5, RANGE_PIECE + 9]], requests: 2 },
      { name: "one long range", ranges: [[1000, 1000 + 3 * RANGE_PIECE]], requests: 3 },
      { name: "more ranges than one answer holds", ranges: Array.from({ length: 1200 }, (_, i) => [i * 20_000, i * 20_000 + 100]), requests: 2 },
      // A server with lower caps leaves ranges out, or answers the last one in part: asked again.
      { name: "a server that answers fewer", ranges: spread.slice(0, 10), partsCap: 3, requests: 4 },
      { name: "a server that answers less", ranges: spread.slice(0, 10), pieceCap: 40_000, requests: 5 },
    ];
    for (const c of cases) {
      const fake = server(SIZE, c.pieceCap, c.partsCap);
      const reader = new RangeReader("asset://localhost/x.pdf", fake.fetch);
      const got = await readAll(reader, c.ranges);
      expect(got.map((bytes) => bytes.length), c.name).toEqual(c.ranges.map(([b, e]) => e - b));
      c.ranges.forEach(([b, e], i) => expect(same(got[i], bytesOf(b, e)), `${c.name} ${i}`).toBe(true));
      expect(fake.ranges.length, c.name).toBe(c.requests);
    }
  });

  it("reads the file's start and end in one request", async () => {
    const fake = server(1_000_000);
    const first = await new RangeReader("asset://localhost/x.pdf", fake.fetch).first(65_536, 262_144);
    expect(fake.ranges).toEqual(["bytes=0-65535,-262144"]);
    expect(first.length).toBe(1_000_000);
    expect(same(first.bytes, bytesOf(0, 65_536))).toBe(true);
    expect(first.end?.start).toBe(1_000_000 - 262_144);
    expect(same(first.end?.bytes, bytesOf(1_000_000 - 262_144, 1_000_000))).toBe(true);
    // A short file comes whole in its first part; an empty one has no bytes.
    expect(same((await new RangeReader("", server(100).fetch).first(65_536, 262_144)).bytes, bytesOf(0, 100))).toBe(true);
    expect(await new RangeReader("", server(0).fetch).first(65_536, 262_144)).toEqual({ length: 0, bytes: new Uint8Array(0) });
  });

  it("refuses what passes its allowance, fails on an answer that brings nothing asked, and stops once closed", async () => {
    const fake = server();
    const reader = new RangeReader("", fake.fetch);
    reader.allowance = 1_000_000;
    await expect(readAll(reader, [[0, 600_000], [1_000_000, 1_500_000]])).rejects.toBeInstanceOf(RangeRefused);
    expect(fake.ranges).toEqual([]);

    const wrong = new RangeReader("", async () => new Response(bytesOf(0, 10), { status: 206, headers: { "Content-Range": `bytes 0-9/${SIZE}` } }));
    await expect(readAll(wrong, [[100, 200]])).rejects.toThrow();

    reader.close();
    await expect(readAll(reader, [[0, 10]])).rejects.toBeInstanceOf(RangeRefused);
  });
});
