// The preview's PDF reader: pdf.js draws the file's pages into canvases of this page, under the
// page's own policy. Nothing the file holds runs: pdf.js compiles nothing (eval off), runs no
// document script, shows no forms or XFA, and fetches only its own data from the program's pages.
// A web link in the file becomes a plain link over its page, which the shell opens in the
// browser once it is clicked.
import {
  AnnotationMode,
  getDocument,
  GlobalWorkerOptions,
  PDFDataRangeTransport,
  type PageViewport,
  type PDFDocumentLoadingTask,
  type PDFDocumentProxy,
  type RenderTask,
} from "pdfjs-dist/legacy/build/pdf.mjs";
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";
import { PDF_DATA, webLink, ZOOM_STEPS } from "./kinds";
import { type Piece, RangeReader } from "./ranges";

GlobalWorkerOptions.workerSrc = workerUrl;

// Pages are drawn with at most this many pixels each; a larger zoom draws them softer.
const MAX_PIXELS = 16_777_216;
// Pages this far outside the view are drawn ahead of the scroll, and let go beyond it.
const AHEAD = "400px 0px";
const GAP = 16;
// pdf.js reads the file in pieces of this size: each object it looks for costs at least one. A long
// document's page objects each cost one before its first page shows, so the piece is small.
export const PDF_CHUNK = 1_024;
// What is read after each of several pieces asked together, so that an object running on past its
// piece is read whole in the same request.
const PDF_AFTER = 3_072;
// A read that goes on where the last one ended (a cross-reference table read in order) reads this
// much ahead at first.
const FIRST_AHEAD = 8_192;
// The first request reads the file's start and its end, where its cross-reference most often is.
const PDF_START = 65_536;
const PDF_END = 262_144;
// A read that goes on where the last one ended reads ahead, twice as far each time up to this much.
const MOST_AHEAD = 1_048_576;
// Bytes read at most until the document and its first page are open: a file that needs more
// (one that is not a PDF, or whose cross-reference must be rebuilt by reading all of it) is
// refused instead of read whole.
export const PDF_OPEN_BYTES = 32 * 1024 * 1024;
// Ranges asked wait for more to join them until none has come for this long (pdf.js's worker asks
// for every page object in one go, but its messages come over several turns), at most GATHER_MOST.
const GATHER_QUIET = 3;
const GATHER_MOST = 250;

// Hands pdf.js the ranges it asks for; a read that fails fails the loading. pdf.js asks for the
// objects of every page at once, one message each: the ranges asked together are read together,
// in as few requests as the reader needs, each with the piece after it (an object that runs on
// into the next piece is then read whole); those within the file's end already read are answered
// from it. While a read is out, what is asked waits for it and goes out with the next,
// so that asks spread over a busy machine's turns still go out together.
export class RangeTransport extends PDFDataRangeTransport {
  private asked: [number, number][] = [];
  private gathering = false;
  private reading = false;
  private lastEnd = -1;
  private ahead = FIRST_AHEAD;

  constructor(
    private readonly reader: RangeReader,
    private readonly size: number,
    first: Uint8Array,
    private readonly end: Piece | undefined,
    private readonly failed: (error: unknown) => void,
  ) {
    super(size, first);
  }

  override requestDataRange(begin: number, end: number): void {
    // An ask within the file's end is answered at once, with all of it from there: pdf.js, reading
    // a cross-reference table piece by piece, then asks for no more of it.
    const tail = this.end;
    if (tail && begin >= tail.start && end <= tail.start + tail.bytes.length) {
      this.onDataRange(begin, tail.bytes.subarray(begin - tail.start));
      return;
    }
    this.asked.push([begin, end]);
    this.gather();
  }

  override abort(): void {
    this.reader.close();
  }

  // Sends what was asked once no more has come for GATHER_QUIET ms (or GATHER_MOST ms after the
  // first) and no read is out.
  private gather(): void {
    if (this.gathering || this.reading || !this.asked.length) return;
    this.gathering = true;
    const first = performance.now();
    let seen = this.asked.length;
    let last = first;
    const wait = () => {
      const now = performance.now();
      if (this.asked.length > seen) {
        seen = this.asked.length;
        last = now;
      }
      const quiet = last + GATHER_QUIET - now;
      if (quiet > 0 && now - first < GATHER_MOST) {
        setTimeout(wait, quiet);
        return;
      }
      this.gathering = false;
      this.send();
    };
    setTimeout(wait, GATHER_QUIET);
  }

  private send(): void {
    const rest = this.asked;
    this.asked = [];
    // One read that goes on from the last: the file is read in order, as a cross-reference table is.
    this.ahead = rest.length === 1 && rest[0][0] === this.lastEnd ? Math.min(2 * this.ahead, MOST_AHEAD) : FIRST_AHEAD;
    const after = rest.length === 1 ? this.ahead : PDF_AFTER;
    const reads = rest.map(([begin, last]): [number, number] => [begin, Math.min(this.size, last + after)]);
    this.lastEnd = reads.length === 1 ? reads[0][1] : -1;
    this.reading = true;
    this.reader
      .readEach(reads, (index, bytes) => this.onDataRange(reads[index][0], bytes))
      .then(
        () => {
          this.reading = false;
          this.gather();
        },
        this.failed,
      );
  }
}

export interface PdfLabels {
  zoomIn: string;
  zoomOut: string;
  fit: string;
}

interface Slot {
  number: number;
  box: HTMLDivElement;
  canvas: HTMLCanvasElement | null;
  drawnAt: number;  // the scale the canvas holds, 0 for none
  task: RenderTask | null;
  links: HTMLAnchorElement[];
}

function own(path: string): string {
  return new URL(path, document.baseURI).href;
}

function button(text: string): HTMLButtonElement {
  const made = document.createElement("button");
  made.type = "button";
  made.textContent = text;
  return made;
}

function label(made: HTMLElement, title: string): void {
  made.title = title;
  made.setAttribute("aria-label", title);
}

export class PdfView {
  readonly element = document.createElement("div");
  private readonly scroller = document.createElement("div");
  private readonly level = button("");
  private readonly out = button("\u2212");
  private readonly more = button("+");
  private readonly slots: Slot[] = [];
  private readonly near = new Set<Slot>();
  private readonly observer: IntersectionObserver;
  private readonly resize: ResizeObserver;
  private zoomIndex = ZOOM_STEPS.indexOf(1);
  private fitWidth = 0;
  private closed = false;

  private constructor(
    private readonly reader: RangeReader,
    private readonly task: PDFDocumentLoadingTask,
    private readonly doc: PDFDocumentProxy,
    private readonly pageSize: { width: number; height: number },
    labels: PdfLabels,
  ) {
    this.element.className = "peek-pdf";
    const bar = document.createElement("div");
    bar.className = "peek-pdf-bar";
    this.setLabels(labels);
    this.level.className = "peek-pdf-level";
    this.out.addEventListener("click", () => this.zoomBy(-1));
    this.more.addEventListener("click", () => this.zoomBy(1));
    this.level.addEventListener("click", () => this.setZoom(ZOOM_STEPS.indexOf(1)));
    bar.append(this.out, this.level, this.more);
    this.scroller.className = "peek-pdf-pages";
    this.element.append(bar, this.scroller);
    this.scroller.addEventListener(
      "wheel",
      (event) => {
        if (!event.ctrlKey) return;
        event.preventDefault();
        this.zoomBy(event.deltaY < 0 ? 1 : -1);
      },
      { passive: false },
    );
    this.observer = new IntersectionObserver((entries) => this.onSeen(entries), { root: this.scroller, rootMargin: AHEAD });
    for (let number = 1; number <= doc.numPages; number++) {
      const box = document.createElement("div");
      box.className = "peek-pdf-page";
      const slot: Slot = { number, box, canvas: null, drawnAt: 0, task: null, links: [] };
      this.slots.push(slot);
      this.scroller.append(box);
      this.observer.observe(box);
    }
    this.resize = new ResizeObserver(() => this.layout());
    this.resize.observe(this.scroller);
    this.layout();
  }

  /** Names the zoom buttons, in the page's language. */
  setLabels(labels: PdfLabels): void {
    label(this.out, labels.zoomOut);
    label(this.more, labels.zoomIn);
    label(this.level, labels.fit);
  }

  /** Reads the PDF at `url` by ranges; fails when pdf.js cannot open it (damaged, a password
   * asked, or more than PDF_OPEN_BYTES needed to open it), or once `reader` is closed. */
  static async open(reader: RangeReader, labels: PdfLabels): Promise<PdfView> {
    reader.allowance = PDF_OPEN_BYTES;
    const start = await reader.first(PDF_START, PDF_END);
    const whole = start.bytes.length >= start.length;
    let failed: (error: unknown) => void = () => {};
    const failure = new Promise<never>((_, reject) => (failed = reject));
    // A read that fails once the document is open leaves only its pages undrawn.
    failure.catch(() => {});
    const task = getDocument({
      ...(whole
        ? { data: start.bytes }
        : { range: new RangeTransport(reader, start.length, start.bytes, start.end, failed), rangeChunkSize: PDF_CHUNK }),
      disableAutoFetch: true,
      disableStream: true,
      isEvalSupported: false,
      enableXfa: false,
      useWasm: false,
      stopAtErrors: false,
      cMapUrl: own(PDF_DATA.cmaps),
      cMapPacked: true,
      standardFontDataUrl: own(PDF_DATA.fonts),
      wasmUrl: own(PDF_DATA.wasm),
    });
    try {
      const doc = await Promise.race([task.promise, failure]);
      const first = (await Promise.race([doc.getPage(1), failure])).getViewport({ scale: 1 });
      // Open: pages are read as they come into view.
      reader.allowance = Infinity;
      return new PdfView(reader, task, doc, { width: first.width, height: first.height }, labels);
    } catch (error) {
      reader.close();
      void task.destroy();
      throw error;
    }
  }

  /** The pages drawn now at the current zoom (tests and checks). */
  get drawnPages(): number[] {
    return this.slots.filter((s) => s.drawnAt === this.scale()).map((s) => s.number);
  }

  /** Zoom in (+1) or out (-1) by one step, within the steps. */
  zoomBy(direction: 1 | -1): void {
    this.setZoom(Math.min(ZOOM_STEPS.length - 1, Math.max(0, this.zoomIndex + direction)));
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.observer.disconnect();
    this.resize.disconnect();
    for (const slot of this.slots) slot.task?.cancel();
    this.reader.close();
    void this.task.destroy();
  }

  private setZoom(index: number): void {
    if (index === this.zoomIndex || index < 0) return;
    // The point in the middle of the view stays in the middle.
    const middle = (this.scroller.scrollTop + this.scroller.clientHeight / 2) / Math.max(1, this.scroller.scrollHeight);
    this.zoomIndex = index;
    this.layout();
    this.scroller.scrollTop = middle * this.scroller.scrollHeight - this.scroller.clientHeight / 2;
  }

  private scale(): number {
    return (this.fitWidth / this.pageSize.width) * ZOOM_STEPS[this.zoomIndex];
  }

  // Sizes every page for the current width and zoom, then draws the ones near the view.
  private layout(): void {
    if (this.closed) return;
    const width = Math.max(120, this.scroller.clientWidth - 2 * GAP);
    const changed = width !== this.fitWidth;
    this.fitWidth = width;
    this.level.textContent = `${Math.round(ZOOM_STEPS[this.zoomIndex] * 100)}%`;
    const scale = this.scale();
    for (const slot of this.slots) {
      if (slot.drawnAt === scale && !changed) continue;
      slot.box.style.width = `${Math.round(this.pageSize.width * scale)}px`;
      slot.box.style.height = `${Math.round(this.pageSize.height * scale)}px`;
    }
    for (const slot of this.near) void this.draw(slot);
  }

  private onSeen(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      const slot = this.slots.find((s) => s.box === entry.target);
      if (!slot) continue;
      if (entry.isIntersecting) {
        this.near.add(slot);
        void this.draw(slot);
      } else {
        this.near.delete(slot);
        this.letGo(slot);
      }
    }
  }

  private letGo(slot: Slot): void {
    slot.task?.cancel();
    slot.task = null;
    slot.canvas?.remove();
    slot.canvas = null;
    for (const link of slot.links) link.remove();
    slot.links = [];
    slot.drawnAt = 0;
  }

  private async draw(slot: Slot): Promise<void> {
    const scale = this.scale();
    if (this.closed || slot.drawnAt === scale || slot.task) return;
    let page;
    try {
      page = await this.doc.getPage(slot.number);
    } catch {
      return;
    }
    if (this.closed || !this.near.has(slot) || scale !== this.scale() || slot.task) return;
    const viewport = page.getViewport({ scale });
    const ratio = Math.min(window.devicePixelRatio || 1, Math.sqrt(MAX_PIXELS / Math.max(1, viewport.width * viewport.height)));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.floor(viewport.width * ratio));
    canvas.height = Math.max(1, Math.floor(viewport.height * ratio));
    canvas.style.width = `${Math.round(viewport.width)}px`;
    canvas.style.height = `${Math.round(viewport.height)}px`;
    const task = page.render({
      canvas,
      viewport,
      annotationMode: AnnotationMode.ENABLE,
      transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0],
    });
    slot.task = task;
    try {
      await task.promise;
    } catch {
      if (slot.task === task) slot.task = null;
      return;
    }
    if (slot.task !== task) return;
    slot.task = null;
    if (this.closed || !this.near.has(slot)) return;
    const links = await this.links(page, viewport).catch(() => []);
    if (this.closed || !this.near.has(slot) || slot.task || scale !== this.scale()) {
      if (scale !== this.scale()) void this.draw(slot);
      return;
    }
    slot.canvas?.remove();
    for (const link of slot.links) link.remove();
    slot.box.style.width = canvas.style.width;
    slot.box.style.height = canvas.style.height;
    slot.box.append(canvas, ...links);
    slot.canvas = canvas;
    slot.links = links;
    slot.drawnAt = scale;
  }

  // The page's web links as plain links over their areas.
  private async links(
    page: Awaited<ReturnType<PDFDocumentProxy["getPage"]>>,
    viewport: PageViewport,
  ): Promise<HTMLAnchorElement[]> {
    const out: HTMLAnchorElement[] = [];
    for (const annotation of await page.getAnnotations({ intent: "display" })) {
      if (annotation.subtype !== "Link") continue;
      const href = webLink(annotation.url);
      if (!href || !Array.isArray(annotation.rect)) continue;
      const [x1, y1, x2, y2] = viewport.convertToViewportRectangle(annotation.rect);
      const link = document.createElement("a");
      link.className = "peek-pdf-link";
      link.href = href;
      link.rel = "noreferrer";
      link.title = href;
      link.style.left = `${Math.min(x1, x2)}px`;
      link.style.top = `${Math.min(y1, y2)}px`;
      link.style.width = `${Math.abs(x2 - x1)}px`;
      link.style.height = `${Math.abs(y2 - y1)}px`;
      out.push(link);
    }
    return out;
  }
}
