// Reads a file of the asset scheme by byte ranges, so that the PDF reader fetches only the parts it
// needs: its first piece names the file's length, and each later read asks for just its bytes.
// The scheme answers at most RANGE_PIECE bytes per request, so a longer read takes several; many
// ranges wanted at once go out together, several in one request answered in one multipart body.

/** The most bytes one ranged request is answered with (the asset scheme's own cap). */
export const RANGE_PIECE = 8 * 1024 * 1024;
/** The most ranges one request is answered with (the asset scheme's own cap). */
export const RANGE_PARTS = 1024;

/** Bytes of a file from `start`. */
export interface Piece {
  start: number;
  bytes: Uint8Array;
}

/** The start of a file and its whole length; with `end`, the file's last bytes too. */
export interface FirstPiece {
  length: number;
  bytes: Uint8Array;
  end?: Piece;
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

const latin1 = new TextDecoder("latin1");

// The parts of a multipart/byteranges body, each read by the length its Content-Range names, and
// the file's length they name.
function byteranges(body: Uint8Array): { parts: Piece[]; length: number } {
  const parts: Piece[] = [];
  let length = -1;
  let at = 0;
  const unreadable = () => new Error("a byte-range answer cannot be read");
  const line = (): string => {
    const end = body.indexOf(0x0a, at);
    if (end < 0) throw unreadable();
    const text = latin1.decode(body.subarray(at, end)).replace(/\r$/, "");
    at = end + 1;
    return text;
  };
  let boundary: string | null = null;
  for (;;) {
    let text = line();
    while (text === "") text = line();
    boundary ??= text.slice(2);
    if (text === `--${boundary}--`) return { parts, length };
    if (text !== `--${boundary}`) throw unreadable();
    let range: [number, number, number] | null = null;
    for (let header = line(); header !== ""; header = line()) {
      const found = header.match(/^content-range:\s*(.*)$/i);
      if (found) range = contentRange(found[1]);
    }
    if (!range || range[0] < 0 || range[1] < range[0] || at + range[1] - range[0] + 1 > body.length) throw unreadable();
    parts.push({ start: range[0], bytes: body.subarray(at, at + range[1] - range[0] + 1) });
    length = range[2];
    at += range[1] - range[0] + 1;
  }
}

// A stretch of the file being read: its bytes come in order, `at` is the first still wanted.
interface Stretch {
  begin: number;
  end: number;
  at: number;
  bytes: Uint8Array;
  readers: number[];  // the ranges it answers, by index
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

  /** The first `size` bytes (fewer when the file is shorter) and the file's length; with `last`,
   * the file's last `last` bytes as well, in the same request. */
  async first(size: number, last = 0): Promise<FirstPiece> {
    const answer = await this.ask(last > 0 ? `0-${size - 1},-${last}` : `0-${size - 1}`);
    if (answer.status === 416) {
      const range = contentRange(answer.headers.get("Content-Range"));
      if (range && range[2] === 0) return { length: 0, bytes: new Uint8Array(0) };
      throw new Error("the file cannot be read by range");
    }
    if (answer.status !== 206) throw new Error(`the file cannot be read by range (${answer.status})`);
    const range = contentRange(answer.headers.get("Content-Range"));
    if (range) {
      if (range[0] !== 0) throw new Error("the file cannot be read by range");
      return { length: range[2], bytes: await this.body(answer, range[1] + 1) };
    }
    const { parts, length } = byteranges(await this.body(answer, 0));
    if (parts.length !== 2 || parts[0].start !== 0) throw new Error("the file cannot be read by range");
    return { length, bytes: parts[0].bytes.slice(), end: { start: parts[1].start, bytes: parts[1].bytes.slice() } };
  }

  /** Reads each of `ranges` (`[begin, end)`) and hands its bytes to `each` as they come, in as few
   * requests as the scheme needs: up to RANGE_PARTS ranges and RANGE_PIECE bytes in one. Fails
   * when one of them cannot be read, or when all of them would pass the allowance. */
  async readEach(ranges: [number, number][], each: (index: number, bytes: Uint8Array) => void): Promise<void> {
    const wanted = ranges.reduce((n, [begin, end]) => n + end - begin, 0);
    if (wanted > this.allowance - this.fetched)
      throw new RangeRefused(`reading ${wanted} bytes would pass the reader's allowance`);
    // Ranges that meet or overlap are read as one stretch.
    const stretches: Stretch[] = [];
    for (const index of ranges.map((_, i) => i).sort((a, b) => ranges[a][0] - ranges[b][0])) {
      const [begin, end] = ranges[index];
      const last = stretches[stretches.length - 1];
      if (last && begin <= last.end) {
        last.end = Math.max(last.end, end);
        last.readers.push(index);
      } else {
        stretches.push({ begin, end, at: begin, bytes: new Uint8Array(0), readers: [index] });
      }
    }
    for (const stretch of stretches) stretch.bytes = new Uint8Array(stretch.end - stretch.begin);
    const arrived = (stretch: Stretch, start: number, bytes: Uint8Array) => {
      if (start !== stretch.at) return;
      const piece = bytes.subarray(0, stretch.end - stretch.at);
      stretch.bytes.set(piece, stretch.at - stretch.begin);
      stretch.at += piece.length;
      if (stretch.at < stretch.end) return;
      for (const index of stretch.readers)
        each(index, stretch.bytes.subarray(ranges[index][0] - stretch.begin, ranges[index][1] - stretch.begin));
    };
    let left = stretches.filter((s) => s.at < s.end);
    while (left.length) {
      const before = left.reduce((n, s) => n + s.at, 0);
      const requests: Stretch[][] = [[]];
      let size = 0;
      for (const stretch of left) {
        let request = requests[requests.length - 1];
        if (request.length && (request.length === RANGE_PARTS || size + stretch.end - stretch.at > RANGE_PIECE)) {
          requests.push((request = []));
          size = 0;
        }
        request.push(stretch);
        size += stretch.end - stretch.at;
      }
      await Promise.all(requests.map((request) => this.readStretches(request, arrived)));
      left = left.filter((s) => s.at < s.end);
      if (left.reduce((n, s) => n + s.at, 0) === before) throw new Error("the ranges asked for did not come");
    }
  }

  /** Stops every request in flight; every later read fails. */
  close(): void {
    this.aborts.abort(new RangeRefused("closed"));
  }

  get closed(): boolean {
    return this.aborts.signal.aborted;
  }

  // One request for what `stretches` still want; each piece of the answer goes to `arrived`.
  private async readStretches(stretches: Stretch[], arrived: (stretch: Stretch, start: number, bytes: Uint8Array) => void) {
    const last = (s: Stretch) => Math.min(s.end, s.at + RANGE_PIECE) - 1;
    const answer = await this.ask(stretches.map((s) => `${s.at}-${last(s)}`).join(","));
    if (answer.status !== 206) throw new Error(`the ranges cannot be read (${answer.status})`);
    const range = contentRange(answer.headers.get("Content-Range"));
    let parts: Piece[];
    if (range) {
      if (range[0] < 0 || range[1] < range[0]) throw new Error("the ranges cannot be read");
      parts = [{ start: range[0], bytes: await this.body(answer, range[1] - range[0] + 1) }];
    } else {
      parts = byteranges(await this.body(answer, 0)).parts;
    }
    for (const part of parts) for (const stretch of stretches) arrived(stretch, part.start, part.bytes);
  }

  private async ask(ranges: string): Promise<Response> {
    if (this.closed) throw new RangeRefused("closed");
    return this.fetchFn(this.url, { headers: { Range: `bytes=${ranges}` }, signal: this.aborts.signal });
  }

  // The answer's bytes, at least `length` of them (exactly that many when one range was asked).
  private async body(answer: Response, length: number): Promise<Uint8Array> {
    const bytes = new Uint8Array(await answer.arrayBuffer());
    this.fetched += bytes.length;
    if (bytes.length < length) throw new Error("the file ended early");
    return bytes.length === length || length === 0 ? bytes : bytes.subarray(0, length);
  }
}
