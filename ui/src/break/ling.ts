// The ling on the break page: its form read through the `ling` scheme and drawn on a canvas, walking
// in and settling down to sleep.

interface WalkClip {
  frames: number;
  speed_px_per_second: number;
  start_from_stand: number;
}
interface StopClip {
  frames: number;
  enter_after_walk_frame: number;
  advance_px: number[];
}
interface PacedClip {
  frames: number;
  fps: number;
}
export interface FormManifest {
  fps: number;
  width: number;
  height: number;
  walk: WalkClip;
  stop?: StopClip | null;
  sit?: PacedClip | null;
  lie?: PacedClip | null;
  sleep?: PacedClip | null;
}

/** Where a form file is served: the scheme of the shell, or its http form outside the shell. */
export function lingFileUrl(formId: string, file: string): string {
  const origin = location.protocol === "brisklet:" ? "ling://localhost" : "http://ling.localhost";
  return `${origin}/${encodeURIComponent(formId)}/${file}`;
}

export type Place = "screen" | "card";

interface LoadedForm {
  manifest: FormManifest;
  walk: HTMLImageElement[];
  stop: HTMLImageElement[];
  sit: HTMLImageElement[];
  lie: HTMLImageElement[];
  sleep: HTMLImageElement[];
  rests: boolean;
}

function isCount(v: unknown): v is number {
  return typeof v === "number" && Number.isInteger(v) && v >= 0;
}

function paced(v: unknown): PacedClip | null {
  const c = v as PacedClip | null | undefined;
  return c && isCount(c.frames) && c.frames > 0 && typeof c.fps === "number" && c.fps > 0 ? c : null;
}

function readManifest(raw: unknown): FormManifest {
  const m = raw as FormManifest;
  const ok =
    m &&
    typeof m.fps === "number" &&
    m.fps > 0 &&
    typeof m.width === "number" &&
    m.width > 0 &&
    typeof m.height === "number" &&
    m.height > 0 &&
    m.walk &&
    isCount(m.walk.frames) &&
    m.walk.frames > 0 &&
    typeof m.walk.speed_px_per_second === "number" &&
    isCount(m.walk.start_from_stand);
  if (!ok) throw "form.json does not describe a form";
  const stop = m.stop && isCount(m.stop.frames) && m.stop.frames > 0 && Array.isArray(m.stop.advance_px) ? m.stop : null;
  return { ...m, stop, sit: paced(m.sit), lie: paced(m.lie), sleep: paced(m.sleep) };
}

async function frames(formId: string, clip: string, count: number): Promise<HTMLImageElement[]> {
  const images = Array.from({ length: count }, (_, i) => {
    const img = new Image();
    img.src = lingFileUrl(formId, `${clip}/${i}`);
    return img;
  });
  await Promise.all(images.map((img) => img.decode()));
  return images;
}

/** Loads the form and the frames the place needs; any failure rejects. */
export async function loadForm(formId: string, place: Place): Promise<LoadedForm> {
  const response = await fetch(lingFileUrl(formId, "form.json"));
  if (!response.ok) throw `form.json: ${response.status}`;
  const manifest = readManifest(await response.json());
  const rests = !!(manifest.sit && manifest.lie && manifest.sleep);
  const needWalk = place === "screen" || !manifest.sit;
  const [walk, stop, sit, lie, sleep] = await Promise.all([
    needWalk ? frames(formId, "walk", manifest.walk.frames) : Promise.resolve([]),
    place === "screen" && manifest.stop ? frames(formId, "stop", manifest.stop.frames) : Promise.resolve([]),
    manifest.sit ? frames(formId, "sit", manifest.sit.frames) : Promise.resolve([]),
    rests ? frames(formId, "lie", manifest.lie!.frames) : Promise.resolve([]),
    rests ? frames(formId, "sleep", manifest.sleep!.frames) : Promise.resolve([]),
  ]);
  return { manifest, walk, stop, sit, lie, sleep, rests };
}

type Phase = "walk" | "stop" | "sit" | "lie" | "sleep" | "stand";

/** The ling's motion, advanced by the caller once per animation frame. */
export class LingMotion {
  phase: Phase;
  x = 0;
  frame = 0;
  entering = false;
  private walkPos: number;
  readonly scale: number;
  readonly drawnWidth: number;
  private readonly factor: number;

  constructor(
    private form: LoadedForm,
    place: Place,
    targetHeight: number,
    private areaWidth: number,
    reducedMotion: boolean,
  ) {
    const m = form.manifest;
    this.scale = targetHeight / m.height;
    this.drawnWidth = m.width * this.scale;
    this.factor = place === "screen" ? 1.5 : 1;
    this.walkPos = m.walk.start_from_stand % m.walk.frames;
    if (place === "screen" && !reducedMotion) {
      this.phase = "walk";
      this.entering = true;
      this.x = -this.drawnWidth;
    } else if (form.rests) {
      this.phase = place === "screen" ? "sleep" : "lie";
    } else if (m.sit) {
      this.phase = "sit";
    } else {
      this.phase = place === "screen" ? "stand" : "walk";
    }
    if (place === "screen" && !this.entering) this.x = this.centre();
    this.frame = this.phase === "walk" ? Math.floor(this.walkPos) : 0;
  }

  private centre(): number {
    return (this.areaWidth - this.drawnWidth) / 2;
  }

  private settle(): void {
    this.entering = false;
    this.frame = 0;
    this.phase = this.form.manifest.sit ? "sit" : "stand";
  }

  step(dt: number): void {
    dt = Math.min(Math.max(dt, 0), 0.1);
    const m = this.form.manifest;
    switch (this.phase) {
      case "walk": {
        const n = m.walk.frames;
        const before = this.walkPos;
        this.walkPos += m.fps * this.factor * dt;
        this.frame = Math.floor(this.walkPos) % n;
        if (!this.entering) return;
        this.x += m.walk.speed_px_per_second * this.scale * this.factor * dt;
        const stop = m.stop;
        if (stop && this.form.stop.length > 0) {
          const threshold = stop.enter_after_walk_frame + 1;
          const cycles = (p: number) => Math.floor((p - threshold) / n);
          if (this.walkPos < threshold || cycles(this.walkPos) === cycles(before)) return;
          const travel = stop.advance_px.reduce((sum, a) => sum + a, 0) * this.scale;
          const halfCycle = (m.walk.speed_px_per_second * this.scale * n) / m.fps / 2;
          if (this.x + travel < this.centre() - halfCycle) return;
          this.entering = false;
          this.phase = "stop";
          this.frame = this.walkPos - (threshold + cycles(this.walkPos) * n);
        } else if (this.x >= this.centre()) {
          this.settle();
        }
        return;
      }
      case "stop": {
        const stop = m.stop!;
        const advance = stop.advance_px[Math.floor(this.frame)] ?? 0;
        this.x += advance * this.scale * m.fps * this.factor * dt;
        this.frame += m.fps * this.factor * dt;
        if (this.frame >= this.form.stop.length) this.settle();
        return;
      }
      case "sit":
      case "lie": {
        const clip = this.phase === "sit" ? m.sit! : m.lie!;
        this.frame += clip.fps * dt;
        const count = this.phase === "sit" ? this.form.sit.length : this.form.lie.length;
        if (this.frame < count) return;
        if (!this.form.rests) {
          this.frame = count - 1;
          return;
        }
        this.phase = this.phase === "sit" ? "lie" : "sleep";
        this.frame = 0;
        return;
      }
      case "sleep":
        this.frame = (this.frame + m.sleep!.fps * dt) % this.form.sleep.length;
        return;
      case "stand":
        return;
    }
  }

  image(): HTMLImageElement | undefined {
    const f = this.form;
    const at = (list: HTMLImageElement[]) => list[Math.min(Math.floor(this.frame), list.length - 1)];
    switch (this.phase) {
      case "walk":
        return at(f.walk);
      case "stop":
        return at(f.stop);
      case "sit":
        return at(f.sit);
      case "lie":
        return at(f.lie);
      case "sleep":
        return at(f.sleep);
      case "stand":
        return f.stop.length > 0 ? f.stop[f.stop.length - 1] : f.walk[f.manifest.walk.start_from_stand % f.walk.length];
    }
  }
}

/**
 * Puts a canvas for the ling into `parent` and animates it once the form has loaded; nothing is
 * shown when the form or a frame fails to load. On the screen the canvas spans the window's
 * width; on the card it is one ling wide.
 */
export function mountLing(parent: HTMLElement, formId: string, place: Place, targetHeight: number): void {
  const canvas = document.createElement("canvas");
  canvas.className = "ling";
  canvas.hidden = true;
  parent.append(canvas);
  loadForm(formId, place)
    .then((form) => {
      const reduced = matchMedia("(prefers-reduced-motion: reduce)").matches;
      const areaWidth = place === "screen" ? window.innerWidth : 0;
      const motion = new LingMotion(form, place, targetHeight, areaWidth, reduced);
      const width = place === "screen" ? areaWidth : motion.drawnWidth;
      const ratio = window.devicePixelRatio || 1;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${targetHeight}px`;
      canvas.width = Math.max(1, Math.round(width * ratio));
      canvas.height = Math.max(1, Math.round(targetHeight * ratio));
      canvas.hidden = false;
      const context = canvas.getContext("2d");
      if (!context) return;
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = "high";
      let last: number | null = null;
      const draw = (now: number) => {
        motion.step(last === null ? 0 : (now - last) / 1000);
        last = now;
        context.setTransform(ratio, 0, 0, ratio, 0, 0);
        context.clearRect(0, 0, width, targetHeight);
        const image = motion.image();
        if (image) context.drawImage(image, place === "screen" ? motion.x : 0, 0, motion.drawnWidth, targetHeight);
        canvas.dataset.phase = motion.phase;
        requestAnimationFrame(draw);
      };
      requestAnimationFrame(draw);
    })
    .catch(() => canvas.remove());
}
