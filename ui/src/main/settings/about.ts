// The about block: version, the maker's pages and the crash record.
import { api } from "../../shared/api";
import { currentLanguage, translate } from "../../shared/i18n";
import type { CrashRecord } from "../../shared/types";
import { page } from "../state";
import { element, showError } from "../widgets";
import { siteUrl, type SitePage } from "./site";

const COPIED_SECONDS = 2;
const SITE_PAGES: readonly SitePage[] = ["faq", "support", "privacy", "terms"];

function utcMinute(seconds: number): string {
  return new Date(seconds * 1000).toISOString().slice(0, 16).replace("T", " ") + " UTC";
}

/** The crash record as the user copies it: one line per crash, in the order received. */
export function crashText(records: readonly CrashRecord[]): string {
  return records
    .map((r) => [utcMinute(r.time), r.version, r.channel, r.os, r.thread, r.at].join(" · "))
    .join("\n");
}

function linkButton(text: string, onClick: () => void): HTMLButtonElement {
  const made = element("button", "link", text);
  made.type = "button";
  made.addEventListener("click", onClick);
  return made;
}

function crashBlock(): HTMLElement {
  const records = page.crashRecords;
  const newest = records[records.length - 1];
  const when = new Intl.DateTimeFormat(currentLanguage(), { dateStyle: "medium", timeStyle: "short" }).format(
    new Date(newest.time * 1000),
  );
  const block = element("div", "crash");
  const copyLabel = translate("about.crash.copy");
  const copy = linkButton(copyLabel, () => {
    // Inside the promise, so that a page without a clipboard also reaches the banner.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(crashText(page.crashRecords)))
      .then(() => {
        copy.textContent = translate("about.crash.copied");
        window.setTimeout(() => (copy.textContent = copyLabel), COPIED_SECONDS * 1000);
      }, showError);
  });
  const clear = linkButton(translate("about.crash.clear"), () => {
    api.clearCrashRecords().then(() => {
      page.crashRecords = [];
      block.remove();
    }, showError);
  });
  const links = element("div", "link-row");
  links.append(copy, clear);
  block.append(
    element("p", undefined, translate("about.crash.summary", { count: records.length, when })),
    element("p", "muted", translate("about.crash.note")),
    links,
  );
  return block;
}

export function renderAbout(slot: HTMLElement, version: string): void {
  const links = element("div", "link-row");
  for (const sitePage of SITE_PAGES) {
    links.append(linkButton(translate(`about.${sitePage}`), () => api.openWebsite(siteUrl(sitePage)).catch(showError)));
  }
  slot.replaceChildren(element("p", undefined, translate("about.version", { version })), links);
  if (page.crashRecords.length > 0) slot.append(crashBlock());
}
