// Names that come from outside (files, entries, extensions, profiles, processes, devices) are shown
// as they are: their direction controls made visible, and isolated so that they cannot reorder the
// words of ours around them.

// Embeddings, overrides, isolates and the marks (U+061C, U+200E, U+200F): each can make a name
// read as something else.
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/gu;
// Other invisible or line-breaking characters a name may carry: controls, the two separators and
// the other format characters (category Cf, Unicode 15): zero-width spaces and joiners, the word
// joiner and invisible operators, the byte order mark, soft hyphen, annotation and tag characters.
const OTHER_CONTROLS =
  /[\u0000-\u001F\u007F-\u009F\u00AD\u0600-\u0605\u06DD\u070F\u0890\u0891\u08E2\u180E\u200B-\u200D\u2028\u2029\u2060-\u2064\u206A-\u206F\uFEFF\uFFF9-\uFFFB\u{110BD}\u{110CD}\u{13430}-\u{1343F}\u{1BCA0}-\u{1BCA3}\u{1D173}-\u{1D17A}\u{E0001}\u{E0020}-\u{E007F}]/gu;

// Spaces at either end of a name ("trail ", " x"): a page shows none of them.
const END_SPACES = /^\s+|\s+$/gu;

const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";

function codePoint(char: string): string {
  return `[U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}]`;
}

/**
 * The name with every direction control, format and other control character, and each space at
 * either end, shown as "[U+XXXX]".
 */
export function visibleName(name: string): string {
  return shownControls(shownEnds(name));
}

function shownEnds(text: string): string {
  return text.replace(END_SPACES, (run) => Array.from(run, codePoint).join(""));
}

function shownControls(text: string): string {
  return text.replace(DIRECTION_CONTROLS, codePoint).replace(OTHER_CONTROLS, codePoint);
}

// An emoji sequence: pictographs joined by zero-width joiners (each with its presentation selector
// or skin tone), or a flag drawn from tag characters. Its joiners and tags are part of the one
// picture drawn and hide nothing.
const EMOJI_SEQUENCE =
  /\p{Extended_Pictographic}(?:\uFE0F|\p{Emoji_Modifier})?(?:\u200D\p{Extended_Pictographic}(?:\uFE0F|\p{Emoji_Modifier})?)+|\u{1F3F4}[\u{E0020}-\u{E007E}]+\u{E007F}/gu;

/**
 * A text from outside read as prose (release notes): its controls made visible as in a name, but
 * emoji sequences kept whole, since their joiners and tags draw one picture.
 */
export function visibleText(text: string): string {
  const ended = shownEnds(text);
  let shown = "";
  let from = 0;
  for (const sequence of ended.matchAll(EMOJI_SEQUENCE)) {
    shown += shownControls(ended.slice(from, sequence.index)) + sequence[0];
    from = sequence.index! + sequence[0].length;
  }
  return shown + shownControls(ended.slice(from));
}

/** Whether the name holds a control that `visibleName` makes visible. */
export function hasHiddenControls(name: string): boolean {
  DIRECTION_CONTROLS.lastIndex = 0;
  OTHER_CONTROLS.lastIndex = 0;
  END_SPACES.lastIndex = 0;
  return DIRECTION_CONTROLS.test(name) || OTHER_CONTROLS.test(name) || END_SPACES.test(name);
}

/**
 * The name ready to stand inside one of our sentences (a text node, a title, a toast, a
 * notification): controls made visible, the whole between a first-strong isolate and its pop.
 */
export function isolatedName(name: string): string {
  return `${FIRST_STRONG_ISOLATE}${visibleName(name)}${POP_DIRECTIONAL_ISOLATE}`;
}

/** A `<bdi>` element showing the name: for rows and cards built as elements. */
export function nameElement(name: string, doc: Document = document): HTMLElement {
  const element = doc.createElement("bdi");
  element.textContent = visibleName(name);
  return element;
}
