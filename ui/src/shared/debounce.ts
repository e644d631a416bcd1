// Runs an action once schedule() has not been called for `delayMs`: each call moves the run to
// `delayMs` after it. cancel() drops the pending run, as a caller that runs the action at once does.
export class Debounce {
  private readonly delayMs: number;
  private readonly action: () => void;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(delayMs: number, action: () => void) {
    this.delayMs = delayMs;
    this.action = action;
  }

  schedule(): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.action();
    }, this.delayMs);
  }

  /** Whether a run is waiting for its delay. */
  get pending(): boolean {
    return this.timer !== undefined;
  }

  cancel(): void {
    if (this.timer === undefined) return;
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}
