// The preview window's page. For each file announced by "peek-show" it shows the file inline when
// the page can (pictures, video, audio, text, and PDF through its own reader), leaves an area for
// a native preview where a handler is registered, and otherwise shows the document's words, its
// thumbnail or a message. A file is never given a frame of its own: nothing in it runs.
import "../styles/peek.css";
import { api } from "../shared/api";
import { assetUrl, invoke, listen, mediaServerFailure, mediaUrl } from "../shared/bridge";
import { toMessage } from "../shared/errors";
import {
  matchLanguage,
  onLanguageChange,
  platformKey,
  selectLanguage,
  setPlatform,
  translate,
  translateMessage,
} from "../shared/i18n";
import type { Message } from "../shared/types";
import { nameElement, visibleName } from "../shared/names";
import { applyTheme } from "../theme/theme";
import {
  actingModule,
  boundText,
  columnLetters,
  inlineKind,
  scaledAgain,
  scaledBox,
  TEXT_PREVIEW_BYTES,
  textPreview,
  tooLargeMessage,
  tooLargeOf,
  type DocumentPreview,
  type PeekShow,
  type TooLarge,
} from "./kinds";
import type { PdfLabels, PdfView } from "./pdf";
import { RangeReader } from "./ranges";

const WAIT_MS = 8000;
/** The answer of a picture the program decodes is waited for as long as it takes: its picture
 * process is ended at its processor-time limit, when it stops making progress, or when the
 * preview moves on, and the program then answers why. */
function answered(promise: Promise<unknown>): Promise<unknown> {
  return promise.catch(() => null);
}
/** What the page tells the window of a preview: the web engine still reads or decodes it, the
 * page waits on the program, the file (or why not) is shown, or a video or sound is shown. The
 * window shows its own "still loading" note and ends a page still decoding a closed file. */
type PageState = "loading" | "waiting" | "shown" | "playing";

/** A player that has none of its file yet is given this long after its last progress (bytes come,
 * or its sizes are known) before the file is said not to be shown: one that never gets any (a
 * file replaced by a pipe, say) never leaves an empty player. */
const MEDIA_STALL_MS = 15000;
/** However its bytes trickle in, a player still without its sizes this long after it began is let
 * go of, and the preview says it went on too long: what a player needs first lies at the file's
 * start or its end, whatever the file's size. */
const MEDIA_OUTER_MS = 120000;

type Reason = "none" | "failed" | "changed" | "from_internet" | "no_media_server";

function pdfLabels(): PdfLabels {
  return { zoomIn: translate("peek.zoom_in"), zoomOut: translate("peek.zoom_out"), fit: translate("peek.zoom_fit") };
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

/** A file's text, its direction its own and kept apart from the page around it. */
function textBlock(text: string): HTMLPreElement {
  const block = el("pre", "peek-text", text);
  block.dir = "auto";
  return block;
}

/** Runs `then` once the page's present state has been drawn: a frame that takes it in has begun,
 * and the one after it. */
function afterFrame(then: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(then));
}

/** The command's answer, or null after an error or the wait limit. */
function within<T>(promise: Promise<T>, ms: number): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = window.setTimeout(() => resolve(null), ms);
    promise.then(
      (value) => {
        window.clearTimeout(timer);
        resolve(value);
      },
      () => {
        window.clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

class PeekPage {
  private current: PeekShow | null = null;
  private lastSeq = 0;
  private observer: ResizeObserver | null = null;
  private pdf: PdfView | null = null;
  /** The reader of a PDF still being opened. */
  private pdfReader: RangeReader | null = null;
  /** A picture still coming, not yet shown. */
  private picture: HTMLImageElement | null = null;
  private readonly title = el("h1", "peek-title");
  private readonly reveal = el("button", "peek-reveal");
  private readonly open = el("button", "peek-open primary");
  private readonly failure = el("p", "peek-failure");
  private readonly body = el("div", "peek-body");
  private failureMessage: Message | null = null;
  /** Draws the body's texts again in the language now shown; null when it shows none. */
  private redrawBody: (() => void) | null = null;

  constructor(root: HTMLElement) {
    const header = el("header", "peek-header");
    this.reveal.type = "button";
    this.open.type = "button";
    header.append(this.title, this.reveal, this.open);
    this.failure.setAttribute("role", "alert");
    this.failure.hidden = true;
    root.replaceChildren(header, this.failure, this.body);
    this.reveal.addEventListener("click", () => this.act("reveal"));
    this.open.addEventListener("click", () => this.act("open"));
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" || event.key === " ") {
        event.preventDefault();
        void invoke("peek_close").catch(() => {});
      } else if (this.pdf && (event.ctrlKey || event.metaKey) && ["+", "=", "-"].includes(event.key)) {
        event.preventDefault();
        this.pdf.zoomBy(event.key === "-" ? -1 : 1);
      } else if (event.key === "Enter" && this.current) {
        event.preventDefault();
        this.act("open");
      }
    });
  }

  label(): void {
    this.open.textContent = translate("menu.open");
    this.reveal.textContent = translate(platformKey("disk.reveal"));
  }

  /** Writes every text again after a language change. */
  relabel(): void {
    this.label();
    this.showFailure(this.failureMessage);
    this.redrawBody?.();
  }

  async start(): Promise<void> {
    await listen("peek-show", (payload) => this.onShow(payload as PeekShow));
    await listen("peek-hide", () => this.onHide());
    // The preview moves on from a video or sound: its players go before the next file comes.
    await listen("peek-leave", () => this.stopMedia());
    await listen("peek-native-failed", (payload) => {
      if (this.current) void this.documentPath(this.current, "failed", String(payload ?? ""));
    });
    const shown = (await invoke("peek_current").catch(() => null)) as PeekShow | null;
    if (shown) this.onShow(shown);
  }

  /** Opens the file shown, or shows it in the file manager, through the module that showed it; a
   * failure is said under the header. */
  private act(method: "open" | "reveal"): void {
    const show = this.current;
    if (!show) return;
    this.showFailure(null);
    void api.moduleCall(actingModule(show), method, { path: show.path }).catch((error) => {
      if (this.current === show) this.showFailure(toMessage(error));
    });
  }

  /** Says why opening or showing the file did not happen; null hides the line. */
  private showFailure(message: Message | null): void {
    this.failureMessage = message;
    this.failure.hidden = message === null;
    this.failure.textContent = message ? translateMessage(message) : "";
  }

  private stopObserver(): void {
    this.observer?.disconnect();
    this.observer = null;
  }

  private closePdf(): void {
    this.pdfReader?.close();
    this.pdfReader = null;
    this.pdf?.close();
    this.pdf = null;
  }

  /** Stops every video and sound and lets go of its source: the engine ends the player and the
   * work it started (its reads, its decoding threads), not only its playing. */
  private stopMedia(): void {
    for (const media of document.querySelectorAll<HTMLMediaElement>("video, audio")) {
      media.pause();
      media.removeAttribute("src");
      media.load();
      media.remove();
    }
  }

  /** Shows what `draw` makes; `texts` says whether it holds texts to write again on a language change. */
  private fill(draw: () => HTMLElement, texts = true): void {
    this.redrawBody = texts ? () => this.body.replaceChildren(draw()) : null;
    this.body.replaceChildren(draw());
  }

  /** Tells the window how far the preview `show` has come, while it is still the current one, once
   * the page has drawn it: until then the window covers the page under the new title. */
  private report(show: PeekShow, state: PageState): void {
    if (this.current !== show) return;
    afterFrame(() => {
      if (this.current === show) void invoke("peek_state", { seq: show.seq, state }).catch(() => {});
    });
  }

  /** The waiting line, in the middle of the body; a preview still waiting past a few seconds gets
   * the window's own note. */
  private waiting(): void {
    this.fill(() => el("p", "peek-waiting", translate("peek.loading")));
  }

  /** Says that the file is too large to preview, and which limit it passed. */
  private tooLarge(show: PeekShow, refusal: TooLarge): void {
    if (this.current !== show) return;
    this.dropPicture();
    this.closePdf();
    this.report(show, "shown");
    this.fill(() => {
      const box = el("div", "peek-message");
      const { key, values } = tooLargeMessage(refusal);
      box.append(el("p", "peek-reason", translate(key, values)));
      const open = el("button", "primary", translate("menu.open"));
      open.type = "button";
      open.addEventListener("click", () => this.act("open"));
      box.append(open);
      return box;
    });
  }

  private onHide(): void {
    this.stopObserver();
    this.closePdf();
    this.dropPicture();
    this.stopMedia();
    this.body.replaceChildren();
    this.redrawBody = null;
    this.current = null;
  }

  private onShow(show: PeekShow): void {
    if (!show || typeof show.seq !== "number" || show.seq <= this.lastSeq) return;
    this.lastSeq = show.seq;
    this.stopObserver();
    this.closePdf();
    this.dropPicture();
    this.stopMedia();
    this.current = show;
    this.showFailure(null);
    this.title.replaceChildren(nameElement(show.name));
    this.title.title = visibleName(show.name);
    this.waiting();
    const refusal = tooLargeOf(show.too_large);
    const kind = inlineKind(show.name);
    if (refusal) this.tooLarge(show, refusal);
    else if (show.failed) this.message(show, "failed");
    else if (kind === "picture" && show.scaled) void this.scaledPicture(show);
    else if (kind) void this.inline(show, kind);
    else if (show.native && show.from_internet) void this.documentPath(show, "from_internet");
    else if (show.native) this.nativeArea(show);
    else void this.documentPath(show, "none");
  }

  private message(show: PeekShow, reason: Reason, detail?: string): void {
    if (this.current !== show) return;
    this.report(show, "shown");
    this.fill(() => {
      const box = el("div", "peek-message");
      box.append(el("p", "peek-reason", translate(`peek.${reason}`)));
      if (detail) box.append(el("p", "peek-detail", translate("peek.error_detail", { detail })));
      const open = el("button", "primary", translate("menu.open"));
      open.type = "button";
      open.addEventListener("click", () => this.act("open"));
      box.append(open);
      return box;
    });
  }

  private async inline(show: PeekShow, kind: NonNullable<ReturnType<typeof inlineKind>>): Promise<void> {
    this.report(show, "loading");
    try {
      await invoke("allow_preview", { path: show.path });
    } catch {
      this.message(show, "none");
      return;
    }
    if (this.current !== show) return;
    const url = assetUrl(show.path);
    // A kind the page shows, in a file it could not: not a kind without a preview.
    const fail = () => this.message(show, "failed");
    // Without the window's media server the web view's player plays nothing: the failure says why.
    const mediaFailed = () => {
      const missing = mediaServerFailure();
      if (missing === null) fail();
      else this.message(show, "no_media_server", missing || undefined);
    };
    if (kind === "picture") {
      void this.showPicture(show, mediaFailed);
    } else if (kind === "video") {
      const video = el("video", "peek-video");
      video.controls = true;
      video.autoplay = true;
      video.addEventListener("error", mediaFailed);
      this.watchPlayer(show, video, mediaFailed);
      video.src = mediaUrl(show.path);
      this.report(show, "playing");
      this.fill(() => video, false);
    } else if (kind === "audio") {
      const audio = el("audio", "peek-audio");
      audio.controls = true;
      audio.autoplay = true;
      audio.addEventListener("error", mediaFailed);
      this.watchPlayer(show, audio, mediaFailed);
      audio.src = mediaUrl(show.path);
      this.report(show, "playing");
      this.fill(() => audio, false);
    } else if (kind === "pdf") {
      // The media server hands the pieces over far faster than the asset scheme does.
      await this.showPdf(show, mediaUrl(show.path));
    } else {
      let text: string;
      try {
        const answer = await fetch(url, { headers: { Range: `bytes=0-${TEXT_PREVIEW_BYTES - 1}` } });
        // The file is no longer what was opened (a log still being written, say).
        if (answer.status === 403) {
          this.message(show, "changed");
          return;
        }
        if (!answer.ok) throw new Error(String(answer.status));
        text = textPreview(await answer.arrayBuffer(), show.code_page);
      } catch {
        fail();
        return;
      }
      if (this.current !== show) return;
      this.report(show, "shown");
      const shown = boundText(text);
      if (!shown.bounded) {
        this.fill(() => textBlock(text), false);
        return;
      }
      const note = el("p", "peek-note peek-text-note", translate("peek.text_bounded"));
      const box = el("div", "peek-text-box");
      box.append(note, textBlock(shown.text));
      this.body.replaceChildren(box);
      this.redrawBody = () => {
        note.textContent = translate("peek.text_bounded");
      };
    }
  }

  /** Says the file could not be shown when the player gets none of it for MEDIA_STALL_MS after its
   * last progress, and that it went on too long when it still has none at MEDIA_OUTER_MS; the
   * player is let go of first. */
  private watchPlayer(show: PeekShow, media: HTMLMediaElement, failed: () => void): void {
    let timer = 0;
    const outer = window.setTimeout(() => {
      if (this.current !== show || !media.isConnected || media.readyState >= HTMLMediaElement.HAVE_METADATA) return;
      window.clearTimeout(timer);
      this.stopMedia();
      this.tooLarge(show, { limit: "overdue", amount: MEDIA_OUTER_MS / 1000 });
    }, MEDIA_OUTER_MS);
    media.addEventListener("loadedmetadata", () => window.clearTimeout(outer), { once: true });
    const arm = () => {
      window.clearTimeout(timer);
      if (media.readyState >= HTMLMediaElement.HAVE_METADATA) return;
      timer = window.setTimeout(() => {
        if (this.current !== show || !media.isConnected || media.readyState >= HTMLMediaElement.HAVE_METADATA) return;
        this.stopMedia();
        failed();
      }, MEDIA_STALL_MS);
    };
    for (const name of ["loadstart", "progress", "loadedmetadata", "error", "emptied"]) media.addEventListener(name, arm);
    arm();
  }

  /** Read whole from the media server, and shown once it has come and is decoded: a large picture
   * drawn while it still comes is decoded and drawn again for every piece, holding the page. */
  private async showPicture(show: PeekShow, failed: () => void): Promise<void> {
    const image = el("img", "peek-picture");
    image.alt = visibleName(show.name);
    this.picture = image;
    const loaded = new Promise<boolean>((resolve) => {
      image.addEventListener("load", () => resolve(true), { once: true });
      image.addEventListener("error", () => resolve(false), { once: true });
    });
    image.src = mediaUrl(show.path);
    const ok = await loaded;
    if (ok) await image.decode().catch(() => {});
    if (this.picture !== image || this.current !== show) return;
    this.picture = null;
    if (!ok) {
      failed();
      return;
    }
    this.report(show, "shown");
    this.fill(() => image, false);
  }

  /** A picture the page would take long to read and decode: the program decodes it in its picture
   * process at the size the body shows it, and the page shows what comes back. A body that grows
   * past that size asks again; the picture shown stays until the larger one has come. */
  private async scaledPicture(show: PeekShow): Promise<void> {
    this.report(show, "waiting");
    let asked = { width: 0, height: 0 };
    let asking = 0;
    let shown: HTMLImageElement | null = null;
    const measure = () => scaledBox(this.body.getBoundingClientRect(), window.devicePixelRatio, window.screen);
    const ask = async (): Promise<void> => {
      const turn = ++asking;
      asked = measure();
      const answer = await answered(invoke("peek_thumbnail", { seq: show.seq, ...asked }));
      // A later request of the same preview answers for this one.
      if (this.current !== show || turn !== asking) return;
      const refusal = tooLargeOf(answer);
      if (refusal) {
        this.tooLarge(show, refusal);
        return;
      }
      // The file changed since it was opened (or was still changing then): what was drawn is not it.
      if (answer && typeof answer === "object" && (answer as { changed?: unknown }).changed === true) {
        this.message(show, "changed");
        return;
      }
      // The picture comes as a file of the program's own, read whole from the media server.
      const made = answer && typeof answer === "object" ? (answer as { picture?: unknown }).picture : undefined;
      if (typeof made !== "string") {
        if (!shown) this.message(show, "failed");
        return;
      }
      const image = el("img", "peek-picture");
      image.alt = visibleName(show.name);
      image.src = mediaUrl(made);
      const ok = await image.decode().then(
        () => true,
        () => false,
      );
      if (this.current !== show || turn !== asking) return;
      if (!ok) {
        if (!shown) this.message(show, "failed");
        return;
      }
      shown = image;
      this.report(show, "shown");
      this.fill(() => image, false);
    };
    await ask();
    if (this.current !== show || !shown) return;
    let timer = 0;
    this.observer = new ResizeObserver(() => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => {
        if (this.current !== show || !shown) return;
        const drawn = { width: shown.naturalWidth, height: shown.naturalHeight };
        if (scaledAgain(drawn, asked, measure())) void ask();
      }, 200);
    });
    this.observer.observe(this.body);
  }

  /** Lets go of a picture still coming: it is never shown, and the element holds none of its bytes. */
  private dropPicture(): void {
    this.picture?.removeAttribute("src");
    this.picture = null;
  }

  private async showPdf(show: PeekShow, url: string): Promise<void> {
    // Read by ranges: closing the preview, or the next file, stops every read.
    const reader = new RangeReader(url);
    this.pdfReader = reader;
    let view: PdfView;
    try {
      const { PdfView } = await import("./pdf");
      view = await PdfView.open(reader, pdfLabels());
    } catch {
      this.message(show, "failed");
      return;
    } finally {
      if (this.pdfReader === reader) this.pdfReader = null;
    }
    if (this.current !== show) {
      view.close();
      return;
    }
    this.pdf = view;
    this.report(show, "shown");
    this.body.replaceChildren(view.element);
    this.redrawBody = () => view.setLabels(pdfLabels());
  }

  private nativeArea(show: PeekShow): void {
    // The native view is the program's to show from here on.
    this.report(show, "shown");
    const area = el("div", "peek-native");
    const loading = el("p", "peek-waiting", translate("peek.loading"));
    area.append(loading);
    this.body.replaceChildren(area);
    this.redrawBody = () => {
      loading.textContent = translate("peek.loading");
    };
    const report = () => {
      if (this.current !== show) return;
      const box = area.getBoundingClientRect();
      void invoke("peek_native", { area: { x: box.left, y: box.top, width: box.width, height: box.height } }).catch(
        () => {},
      );
    };
    this.observer = new ResizeObserver(report);
    this.observer.observe(area);
    report();
  }

  private async documentPath(show: PeekShow, reason: Reason, detail?: string): Promise<void> {
    this.stopObserver();
    if (this.current !== show) return;
    this.waiting();
    this.report(show, "waiting");
    const doc = (await within(invoke("peek_document"), WAIT_MS)) as DocumentPreview | null;
    if (this.current !== show) return;
    if (doc && typeof doc === "object" && "kind" in doc) {
      this.report(show, "shown");
      this.fill(() => renderDocument(doc));
      return;
    }
    if (reason !== "from_internet") {
      const thumbnail = await answered(invoke("peek_thumbnail"));
      if (this.current !== show) return;
      const refusal = tooLargeOf(thumbnail);
      if (refusal) {
        this.tooLarge(show, refusal);
        return;
      }
      if (typeof thumbnail === "string" && thumbnail.startsWith("data:image/")) {
        const figure = el("figure", "peek-thumbnail");
        const image = el("img");
        image.alt = visibleName(show.name);
        image.src = thumbnail;
        const caption = el("figcaption", "peek-note", translate("peek.thumbnail_only"));
        figure.append(image, caption);
        this.report(show, "shown");
        this.body.replaceChildren(figure);
        this.redrawBody = () => {
          caption.textContent = translate("peek.thumbnail_only");
        };
        return;
      }
      // A document, or a part of it, over its limit.
      const refused = tooLargeOf(doc);
      if (refused) {
        this.tooLarge(show, refused);
        return;
      }
    }
    this.message(show, reason, detail);
  }
}

/** A document's words: paragraphs and tables, sheets as grids, slides. */
export function renderDocument(doc: DocumentPreview): HTMLElement {
  const wrap = el("div", "peek-document");
  wrap.append(el("p", "peek-note", translate("peek.text_only")));
  const box = el("div", "peek-doc-box");
  let drawn = 0;
  if (doc.kind === "text") {
    for (const block of doc.blocks ?? []) {
      if (block.type === "table") {
        const table = el("table", "peek-doc-table");
        for (const row of block.rows ?? []) {
          const tr = el("tr");
          for (const cell of row) tr.append(el("td", undefined, cell));
          table.append(tr);
        }
        box.append(table);
      } else {
        const level = Math.min(6, (block.heading ?? 0) + 1);
        box.append(block.heading ? el(`h${level}` as "h1", "peek-doc-heading", block.text) : el("p", "peek-doc-p", block.text));
      }
      drawn++;
    }
  } else if (doc.kind === "sheets") {
    for (const sheet of doc.sheets ?? []) {
      const section = el("section", "peek-sheet");
      section.append(el("h2", "peek-sheet-name", sheet.name));
      const width = Math.max(1, ...sheet.rows.map(([, cells]) => cells.length));
      const table = el("table", "peek-grid");
      const head = el("tr");
      head.append(el("th", "peek-corner"));
      for (let i = 0; i < width; i++) head.append(el("th", undefined, columnLetters(i)));
      table.append(head);
      for (const [number, cells] of sheet.rows) {
        const tr = el("tr");
        tr.append(el("th", "peek-row-number", String(number)));
        for (let i = 0; i < width; i++) tr.append(el("td", undefined, cells[i] ?? ""));
        table.append(tr);
      }
      section.append(table);
      if (sheet.more) section.append(el("p", "peek-note", translate("peek.more")));
      box.append(section);
      drawn++;
    }
  } else if (doc.kind === "slides") {
    doc.slides.forEach((texts, index) => {
      const section = el("section", "peek-slide");
      section.append(el("h2", "peek-slide-title", translate("peek.slide", { number: index + 1 })));
      texts.forEach((text, i) => section.append(i === 0 ? el("p", "peek-slide-first", text) : el("p", undefined, text)));
      box.append(section);
      drawn++;
    });
  }
  if (drawn === 0) box.append(el("p", "peek-note", translate("peek.empty_doc")));
  if (doc.more) box.append(el("p", "peek-note peek-more", translate("peek.more")));
  wrap.append(box);
  return wrap;
}

async function startUp(): Promise<void> {
  applyTheme();
  const info = await api.appInfo();
  setPlatform(info.platform);
  selectLanguage(matchLanguage(info.language));
  const root = document.getElementById("peek-root");
  if (!root) return;
  const page = new PeekPage(root);
  page.label();
  onLanguageChange(() => page.relabel());
  await page.start();
}

startUp().catch(() => {});
