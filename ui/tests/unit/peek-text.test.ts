import { describe, expect, it } from "vitest";
import { boundText, TEXT_LINE_CHARS } from "../../src/peek/kinds";

describe("a text's long lines, broken up", () => {
  it("ends each piece after a blank where one is near, else at the limit, and loses nothing", () => {
    const words = Array.from({ length: 400 }, (_, i) => ["checks", "that", "a", "preview"][i % 4]).join(" ");
    const cases: [string, string, (piece: string) => boolean][] = [
      ["words", words, (piece) => piece.endsWith(" ")],
      ["words and tabs", words.replaceAll(" ", "\t"), (piece) => piece.endsWith("\t")],
      ["no blank at all", "x".repeat(2500), (piece) => piece.length === TEXT_LINE_CHARS],
      // Blanks only near the start: a cut there would leave pieces of a few characters.
      ["a blank too early", "ab " + "y".repeat(2500), (piece) => piece.length === TEXT_LINE_CHARS],
      ["a surrogate pair at the limit", "z".repeat(TEXT_LINE_CHARS - 1) + "😀".repeat(800), (piece) => !/[\uD800-\uDBFF]$/.test(piece)],
    ];
    for (const [name, line, cutWell] of cases) {
      const { text, bounded } = boundText(line);
      expect(bounded, name).toBe(true);
      const pieces = text.split("\n");
      expect(pieces.join(""), name).toBe(line);
      for (const piece of pieces) expect(piece.length, name).toBeLessThanOrEqual(TEXT_LINE_CHARS);
      for (const piece of pieces.slice(0, -1)) expect(cutWell(piece), `${name}: ${JSON.stringify(piece.slice(-12))}`).toBe(true);
    }
    // No word of the prose is cut in two.
    const shown = boundText(words).text.split(/[\n ]/).filter((word) => word !== "");
    expect(new Set(shown)).toEqual(new Set(["checks", "that", "a", "preview"]));
  });

  it("leaves a text without long lines as it is", () => {
    expect(boundText("short\nlines")).toEqual({ text: "short\nlines", bounded: false });
  });
});
