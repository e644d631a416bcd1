// The Extensions pane: installed browser extensions, what they may do, by browser.
import { api, platformKey, translate } from "../shared";
import { formatNumber } from "../menu/menu";
import { element, infoButton } from "../main/widgets";
import { browserName, errorLine, listOf, nameLine, switchControl, tag, toolbarButton } from "./security/common";
import { nameElement } from "../shared/names";

const MODULE = "browser.extensions";

export interface ExtensionRecord {
  key: string;
  browser: string;
  profile: string;
  profile_name: string | null;
  name: string;
  version: string | null;
  enabled: boolean | null;
  from_store: boolean | null;
  level: "low" | "medium" | "high";
  findings: { key: string; level: string }[];
  sites: string[];
  site_count: number;
  can_reveal: boolean;
}

export class ExtensionsView {
  private rows: ExtensionRecord[] = [];
  private error: unknown = null;
  private onlyNotable = false;
  private browser: string | null = null;
  private icons: Record<string, string> = {};
  private loaded = false;

  constructor(private readonly section: HTMLElement) {}

  show(): void {
    void this.load();
  }

  async load(): Promise<void> {
    try {
      this.rows = listOf<ExtensionRecord>(await api.moduleCall(MODULE, "list"));
      this.error = null;
    } catch (error) {
      this.error = error;
    }
    this.loaded = true;
    if (this.browser !== null && !this.rows.some((row) => row.browser === this.browser)) this.browser = null;
    this.render();
    let icons: Record<string, string> = {};
    try {
      const reply = await api.moduleCall(MODULE, "icons");
      if (reply && typeof reply === "object" && !Array.isArray(reply)) icons = reply as Record<string, string>;
    } catch {
      // No icons: the pane shows the names alone.
    }
    if (Object.keys(icons).length > 0) {
      this.icons = icons;
      this.render();
    }
  }

  render(): void {
    const bar = element("div", "pane-toolbar");
    bar.append(
      switchControl(translate("extensions.only_notable"), this.onlyNotable, (on) => {
        this.onlyNotable = on;
        this.render();
      }),
      toolbarButton(translate("ports.refresh"), () => void this.load()),
    );
    const parts: HTMLElement[] = [bar];
    if (this.error !== null) parts.push(errorLine(this.error));
    if (this.loaded) parts.push(...this.content());
    this.section.replaceChildren(...parts);
  }

  private content(): HTMLElement[] {
    const on = this.rows.filter((row) => row.enabled !== false);
    const everywhere = on.filter((row) => row.findings.some((f) => f.key === "all_sites")).length;
    const headline = element(
      "p",
      "pane-summary",
      translate("extensions.summary", { total: this.rows.length, on: on.length, everywhere }),
    );
    headline.append(document.createTextNode(" "), infoButton(translate("extensions.how_to_remove")));
    const parts: HTMLElement[] = [headline];
    const browsers = [...new Set(this.rows.map((row) => row.browser))];
    if (browsers.length >= 2) parts.push(this.chips(browsers));
    const shown = this.rows.filter(
      (row) => (!this.onlyNotable || row.level !== "low") && (this.browser === null || row.browser === this.browser),
    );
    if (shown.length === 0) {
      const key = this.rows.length > 0 ? "extensions.none_notable" : "extensions.none";
      parts.push(element("p", "pane-empty muted", translate(key)));
    } else {
      const list = element("div", "pane-list");
      list.append(...shown.map((row) => this.card(row)));
      parts.push(list);
    }
    return parts;
  }

  private icon(browser: string): HTMLImageElement | null {
    const url = this.icons[browser];
    if (!url) return null;
    const img = element("img", "browser-icon");
    img.src = url;
    img.alt = "";
    return img;
  }

  private chips(browsers: string[]): HTMLElement {
    const strip = element("div", "chips");
    for (const browser of browsers) {
      const chip = element("button", "chip");
      chip.type = "button";
      chip.dataset.browser = browser;
      chip.setAttribute("aria-pressed", String(this.browser === browser));
      const icon = this.icon(browser);
      if (icon) chip.append(icon);
      const count = this.rows.filter((row) => row.browser === browser).length;
      chip.append(element("span", undefined, browserName(browser)), element("span", "muted", formatNumber(count)));
      chip.addEventListener("click", () => {
        this.browser = this.browser === browser ? null : browser;
        this.render();
      });
      strip.append(chip);
    }
    return strip;
  }

  private card(row: ExtensionRecord): HTMLElement {
    const card = element("div", `pane-card level-${row.level}${row.enabled === false ? " off" : ""}`);
    card.dataset.key = row.key;
    const head = element("div", "row-head");
    const icon = this.icon(row.browser);
    if (icon) head.append(icon);
    // A name from outside, or, for an extension that gives none, our words for that.
    if (row.name.trim() !== "") head.append(nameLine("span", "row-name", row.name));
    else head.append(element("span", "row-name unnamed", translate("extensions.no_name")));
    if (row.version !== null) head.append(nameLine("span", "muted", row.version));
    const tags = element("span", "tags");
    tags.append(tag(translate(`extensions.level.${row.level}`), row.level));
    if (row.enabled === false) tags.append(tag(translate("extensions.off"), "stopped"));
    head.append(tags);
    card.append(head);
    const profile = element("p", "row-detail muted", `${browserName(row.browser)} · `);
    profile.append(nameElement(row.profile_name ?? row.profile));
    card.append(profile);
    if (row.findings.length === 0) {
      card.append(element("p", "row-detail muted", translate("extensions.quiet")));
    } else {
      const list = element("ul", "findings");
      for (const finding of row.findings) {
        const params = finding.key === "some_sites" ? { count: row.site_count } : {};
        list.append(element("li", `level-${finding.level}`, translate(`extensions.finding.${finding.key}`, params)));
      }
      card.append(list);
    }
    if (row.sites.length > 0) {
      const sites = element("details", "sites");
      sites.append(element("summary", undefined, translate("extensions.sites", { count: row.site_count })));
      const list = element("ul");
      for (const site of row.sites) list.append(nameLine("li", undefined, site));
      if (row.site_count > row.sites.length) list.append(element("li", "muted", "…"));
      sites.append(list);
      card.append(sites);
    }
    if (row.can_reveal) {
      const reveal = element("button", "link", translate(platformKey("disk.reveal")));
      reveal.type = "button";
      reveal.addEventListener("click", () => {
        api.moduleCall(MODULE, "reveal", { key: row.key }).catch((error) => {
          this.error = error;
          this.render();
        });
      });
      card.append(reveal);
    }
    return card;
  }
}
