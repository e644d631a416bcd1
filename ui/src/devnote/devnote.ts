// Notes from the pages to the developers are switched off in this build.
export function devNote(_text: unknown): void {}
