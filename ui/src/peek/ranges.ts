// Reads a file of the asset scheme by byte ranges, so that the PDF reader fetches only the parts it
// needs: its first piece names the file's length, and each later read asks for just its bytes.
// The scheme answers at most RANGE_PIECE bytes per request, so a longer read takes several.

/** The most bytes one ranged request is answered with (the asset scheme's own cap). */
export const RANGE_PIECE = 8 * 1024 * 1024;

/** The start of a file and its whole length. */
export interface FirstPiece {
  length: number;
  bytes: Uint8Array;
}

/** A read refused because the reader was closed, failed, or would pass its allowance. */
export class RangeRefused extends Error {}

type Fetch = (url: string, init: RequestInit) => Promise<Response>;

// "bytes 0-65535/1200000" gives [0, 65535, 1200000]; "bytes */0" gives [-1, -1, 0].
function contentRange(header: string | null): [number, number, number] | null {
  const found = header?.match(/^bytes\s+(?:(\d+)-(\d+)|\*)\/(\d+)$/);
  if (!found) return null;
  return found[1] === undefined ? [-1, -1, Number(found[3])] : [Number(found[1]), Number(found[2]), Number(found[3])];
}

export class RangeReader {
  private readonly aborts = new AbortController();
  private fetched = 0;
  /** Bytes this reader may still fetch in all; Infinity for no limit. */
  allowance = Infinity;

  constructor(
    private readonly url: string,
    private readonly fetchFn: Fetch = (url, init) => fetch(url, init),
  ) {}

  /** Bytes fetched so far. */
  get bytesFetched(): number {
    return this.fetched;
  }

  /** The first `size` bytes (fewer when the file is shorter) and the file's length. */
  async first(size: number): Promise<FirstPiece> {
    const answer = await this.ask(0, size - 1);
    if (answer.status === 416) {
      const range = contentRange(answer.headers.get("Content-Range"));
      if (range && range[2] === 0) return { length: 0, bytes: new Uint8Array(0) };
      throw new Error("the file cannot be read by range");
    }
    if (answer.status !== 206) throw new Error(`the file cannot be read by range (${answer.status})`);
    const range = contentRange(answer.headers.get("Content-Range"));
    if (!range || range[0] !== 0) throw new Error("the file cannot be read by range");
    const bytes = await this.body(answer, range[1] + 1);
    return { length: range[2], bytes };
  }

  /** Bytes `begin` up to `end` (not included), in as many requests as the scheme needs. */
  async read(begin: number, end: number): Promise<Uint8Array> {
    if (end - begin > this.allowance - this.fetched)
      throw new RangeRefused(`reading ${end - begin} bytes would pass the reader's allowance`);
    const out = new Uint8Array(end - begin);
    let at = begin;
    while (at < end) {
      const last = Math.min(end, at + RANGE_PIECE) - 1;
      const answer = await this.ask(at, last);
      const range = contentRange(answer.headers.get("Content-Range"));
      if (answer.status !== 206 || !range || range[0] !== at || range[1] < at)
        throw new Error(`the range ${at}-${last} cannot be read (${answer.status})`);
      const piece = await this.body(answer, Math.min(range[1], last) - at + 1);
      out.set(piece, at - begin);
      at += piece.length;
    }
    return out;
  }

  /** Stops every request in flight; every later read fails. */
  close(): void {
    this.aborts.abort(new RangeRefused("closed"));
  }

  get closed(): boolean {
    return this.aborts.signal.aborted;
  }

  private async ask(first: number, last: number): Promise<Response> {
    if (this.closed) throw new RangeRefused("closed");
    return this.fetchFn(this.url, { headers: { Range: `bytes=${first}-${last}` }, signal: this.aborts.signal });
  }

  // The answer's bytes, exactly `length` of them.
  private async body(answer: Response, length: number): Promise<Uint8Array> {
    const bytes = new Uint8Array(await answer.arrayBuffer());
    this.fetched += bytes.length;
    if (bytes.length < length) throw new Error("the file ended early");
    return bytes.length === length ? bytes : bytes.subarray(0, length);
  }
}
