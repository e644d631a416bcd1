// The rules the search pages and the preview page share, on their own: newest results only, the
// kept early results, icons, short folders, inline kinds and column letters.
import { describe, expect, it } from "vitest";
import { columnLetters, inlineKind, textPreview, webLink } from "../../src/peek/kinds";
import { iconOf, SearchResults, shortFolder } from "../../src/views/search/results";

const hit = (name: string) => ({ path: `/x/${name}`, name, folder: "/x", is_dir: false, size: 1, modified: 1 });

describe("search results", () => {
  it("keeps at most eight early results, the oldest dropped first", () => {
    const results = new SearchResults();
    for (let id = 1; id <= 9; id++) results.results({ id, hits: [hit(`f${id}`)], more: false, reading: false });
    expect(results.answered(1)).toBe(false);
    results.latest = 0;
    for (let id = 1; id <= 9; id++) results.results({ id, hits: [hit(`f${id}`)], more: false, reading: false });
    expect(results.answered(9)).toBe(true);
    expect(results.hits.map((h) => h.name)).toEqual(["f9"]);
    expect(results.early.size).toBe(0);
  });

  it("ends a content phase cut short when a newer search reports", () => {
    const results = new SearchResults();
    results.answered(3);
    results.results({ id: 3, hits: [], more: false, reading: true });
    expect(results.readingEvent({ id: 3, added: [hit("a")], read: 5, more: true, done: false })).toBe(true);
    expect(results.readingEvent({ id: 2, added: [hit("old")], read: 9, more: false, done: true })).toBe(false);
    expect([results.hits.length, results.more, results.reading, results.filesRead]).toEqual([1, true, true, 5]);
    results.results({ id: 4, hits: [], more: false, reading: false });
    expect([results.reading, results.cutShort]).toEqual([false, true]);
  });

  it("keeps the roots left out from the newest reading event and drops them with new results", () => {
    const results = new SearchResults();
    results.answered(2);
    results.results({ id: 2, hits: [], more: false, reading: true });
    const leftOut = [{ key: "search.not_answering", params: { path: "~/Dropbox" } }];
    results.readingEvent({ id: 2, added: [], read: 0, more: false, done: false, left_out: leftOut });
    results.readingEvent({ id: 1, added: [], read: 0, more: false, done: true });
    expect(results.leftOut).toEqual(leftOut);
    results.answered(3);
    results.results({ id: 3, hits: [hit("a")], more: false, reading: false });
    expect(results.leftOut).toEqual([]);
    results.leftOut = leftOut;
    results.clear();
    expect(results.leftOut).toEqual([]);
  });

  it("keeps each drive that did not answer once, from the results and every reading event", () => {
    const results = new SearchResults();
    const stopped = { key: "search.drive_not_answering", params: { drive: "~/DriveB" } };
    const other = { key: "search.drive_not_answering", params: { drive: "/mnt/c" } };
    results.answered(5);
    results.results({ id: 5, hits: [hit("a")], more: false, reading: true, notes: [stopped] });
    results.readingEvent({ id: 5, added: [], read: 1, more: false, done: false, notes: [stopped, other] });
    results.readingEvent({ id: 4, added: [], read: 1, more: false, done: false, notes: [{ key: "x" }] });
    expect(results.notes).toEqual([stopped, other]);
    results.answered(6);
    results.results({ id: 6, hits: [], more: false, reading: false });
    expect(results.notes).toEqual([]);
    results.notes = [stopped];
    results.clear();
    expect(results.notes).toEqual([]);
  });

  it.each([
    ["photo.JPG", false, "image"],
    ["Tool.app", true, "app"],
    ["src", true, "folder"],
    ["notes.md", false, "doc"],
    ["main.rs", false, "code"],
    ["backup.tar", false, "archive"],
    ["README", false, "file"],
  ])("icon of %s (folder %s) is %s", (name, isDir, icon) => {
    expect(iconOf({ name, is_dir: isDir })).toBe(icon);
  });

  it("shortens folders over 64 characters to 26, an ellipsis and 37", () => {
    const folder64 = "f".repeat(64);
    expect(shortFolder(folder64)).toBe(folder64);
    const folder70 = "a".repeat(26) + "b".repeat(7) + "c".repeat(37);
    expect(shortFolder(folder70)).toBe("a".repeat(26) + "…" + "c".repeat(37));
  });
});

describe("preview kinds", () => {
  it.each([
    ["REPORT.PDF", "pdf"],
    ["clip.MOV", "video"],
    ["song.flac", "audio"],
    ["icon.ico", "picture"],
    [".gitignore", "text"],
    ["build.log", "text"],
    ["archive.zip", null],
    ["letter.docx", null],
    ["Makefile", null],
  ])("%s is shown as %s", (name, kind) => {
    expect(inlineKind(name)).toBe(kind);
  });

  it.each([
    ["https://example.org/a b", "https://example.org/a%20b"],
    ["HTTP://Example.org", "http://example.org/"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["mailto:a@example.org", null],
    ["data:text/html,<b>", null],
    ["/relative/page.html", null],
    [undefined, null],
  ])("a PDF link to %s becomes the page link %s", (url, href) => {
    expect(webLink(url)).toBe(href);
  });

  it("names columns in the spreadsheet way", () => {
    expect([0, 1, 25, 26, 27, 51, 52, 701, 702].map(columnLetters)).toEqual(["A", "B", "Z", "AA", "AB", "AZ", "BA", "ZZ", "AAA"]);
  });

  it("keeps 256 KiB of text, a character cut at the end replaced", () => {
    const bytes = new Uint8Array(262_146).fill(0x62);
    bytes.set([0xc3, 0xa9], 262_143);
    const text = textPreview(bytes.buffer);
    expect(text.length).toBe(262_144);
    expect(text.at(-1)).toBe("\uFFFD");
    expect(textPreview(new TextEncoder().encode("héllo").buffer)).toBe("héllo");
  });

  it.each([
    ["UTF-16 little-endian", [0xff, 0xfe, 0x48, 0x00, 0xe9, 0x00, 0xe5, 0x65], 1252, "Hé日"],
    ["UTF-16 big-endian", [0xfe, 0xff, 0x00, 0x48, 0x00, 0xe9, 0x65, 0xe5], 1252, "Hé日"],
    ["UTF-8 with its mark", [0xef, 0xbb, 0xbf, 0x48, 0xc3, 0xa9], 1252, "Hé"],
    ["Shift_JIS on a Japanese system", [0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea], 932, "日本語"],
    ["EUC-KR on a Korean system", [0xc7, 0xd1, 0xb1, 0xdb], 949, "한글"],
    ["Windows-1252 elsewhere", [0x63, 0x61, 0x66, 0xe9, 0x21], 1252, "café!"],
    ["an unknown code page as Windows-1252", [0x63, 0x61, 0x66, 0xe9], 0, "café"],
  ])("reads %s", (_, bytes, codePage, text) => {
    expect(textPreview(new Uint8Array(bytes).buffer, codePage)).toBe(text);
  });
});
