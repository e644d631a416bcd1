// The Ports pane: what listens for connections, and ending a process of the user's own.
import { api, translate } from "../shared";
import { confirmDialog, element, infoButton, showToast } from "../main/widgets";
import {
  errorLine,
  errorText,
  listOf,
  processName,
  processNameLine,
  shownProcessName,
  switchControl,
  tag,
  toolbarButton,
  wait,
  type ProcessInfo,
} from "./security/common";
import { nameElement } from "../shared/names";

const MODULE = "network.ports";

export interface ListeningPort {
  protocol: "tcp" | "udp";
  address: string;
  port: number;
  pid: number | null;
  process: string | null;
  info: ProcessInfo | null;
  exposed: boolean;
  mine: boolean;
  /** A process the system needs, by what it runs: never offered to be ended. */
  protected?: boolean;
}

/** The rows shown for a query (trimmed, lower-cased) and the UDP switch. */
export function visiblePorts(rows: ListeningPort[], query: string, udp: boolean): ListeningPort[] {
  const wanted = query.trim().toLowerCase();
  return rows.filter((row) => {
    if (row.protocol === "udp" && !udp) return false;
    if (!wanted) return true;
    return (
      String(row.port).includes(wanted) ||
      processName(row).toLowerCase().includes(wanted) ||
      (row.pid === null ? "" : String(row.pid)).includes(wanted)
    );
  });
}

export class PortsView {
  private rows: ListeningPort[] = [];
  private error: unknown = null;
  private query = "";
  private udp = false;
  private loading = false;
  private list: HTMLElement | null = null;

  constructor(
    private readonly section: HTMLElement,
    private readonly isPro: () => boolean,
  ) {}

  show(): void {
    void this.load();
  }

  async load(): Promise<void> {
    this.loading = true;
    this.render();
    try {
      this.rows = listOf<ListeningPort>(await api.moduleCall(MODULE, "list"));
      this.error = null;
    } catch (error) {
      this.error = error;
    }
    this.loading = false;
    this.render();
  }

  render(): void {
    const bar = element("div", "pane-toolbar");
    const search = element("input");
    search.type = "search";
    search.placeholder = translate("ports.search");
    search.value = this.query;
    search.addEventListener("input", () => {
      this.query = search.value;
      this.renderList();
    });
    const refresh = toolbarButton(translate("ports.refresh"), () => void this.load());
    refresh.disabled = this.loading;
    bar.append(
      search,
      switchControl(translate("ports.show_udp"), this.udp, (on) => {
        this.udp = on;
        this.renderList();
      }),
      refresh,
      infoButton(translate("ports.intro")),
    );
    this.list = element("div", "pane-list");
    const parts: HTMLElement[] = [bar];
    if (this.error !== null) parts.push(errorLine(this.error));
    parts.push(this.list);
    this.section.replaceChildren(...parts);
    this.renderList();
    if (this.query && document.activeElement !== search) search.focus();
  }

  private renderList(): void {
    if (!this.list) return;
    const shown = visiblePorts(this.rows, this.query, this.udp);
    if (shown.length === 0) {
      this.list.replaceChildren(
        element("p", "pane-empty muted", translate(this.loading ? "ports.loading" : "ports.none")),
      );
      return;
    }
    this.list.replaceChildren(...shown.map((row) => this.row(row)));
  }

  private row(row: ListeningPort): HTMLElement {
    const box = element("div", "pane-row");
    box.dataset.port = String(row.port);
    box.dataset.protocol = row.protocol;
    const head = element("div", "row-head");
    const name = shownProcessName(row);
    head.append(
      element("span", "row-port", String(row.port)),
      processNameLine("span", "row-name", row, row.pid === null ? "" : ` · PID ${row.pid}`),
    );
    const tags = element("span", "tags");
    tags.append(tag(row.protocol.toUpperCase()));
    tags.append(row.exposed ? tag(translate("ports.exposed"), "warning") : tag(translate("ports.local")));
    head.append(tags);
    const info = row.info;
    if (row.protected) {
      head.append(element("span", "muted row-end", translate("ports.protected")));
    } else if (row.mine && info && info.started > 0) {
      const end = element("button", "link danger row-end", translate("ports.end"));
      end.type = "button";
      end.addEventListener("click", () => void this.end(info, name));
      head.append(end);
    } else {
      head.append(element("span", "muted row-end", translate("ports.not_yours")));
    }
    const address = element("p", "row-detail muted", row.address === "*" ? translate("ports.all_interfaces") : row.address);
    if (this.isPro() && info?.path) address.append(document.createTextNode(" · "), nameElement(info.path));
    box.append(head, address);
    return box;
  }

  /** Asks, ends the process, and offers to force it when it is still there 1.5 s later. */
  async end(info: ProcessInfo, name: string): Promise<void> {
    const pid = info.pid;
    const started = info.started;
    const ports = [...new Set(this.rows.filter((r) => r.pid === pid).map((r) => r.port))].join(", ");
    const endLabel = translate("ports.end");
    if (!(await confirmDialog(translate("ports.end_title", { name, pid }), translate("ports.end_body", { ports }), endLabel))) {
      return;
    }
    try {
      await api.moduleCall(MODULE, "end", { pid, started });
      await wait(1500);
      await this.load();
      const still = this.rows.some((r) => r.pid === pid && r.info?.started === started);
      if (!still) {
        showToast(() => translate("ports.ended", { name }));
        return;
      }
      const force = await confirmDialog(
        translate("ports.force_title", { name }),
        translate("ports.force_body"),
        translate("ports.force"),
      );
      if (!force) return;
      await api.moduleCall(MODULE, "end", { pid, started, force: true });
      await wait(800);
      await this.load();
      showToast(() => translate("ports.ended", { name }));
    } catch (error) {
      showToast(() => errorText(error), true);
      await this.load();
    }
  }
}
