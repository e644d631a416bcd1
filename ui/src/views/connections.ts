// The Connections pane: live connections grouped by program, polled while shown with Live on.
import { api, translate } from "../shared";
import { element } from "../main/widgets";
import type { LiveUpdates } from "../main/views";
import {
  errorLine,
  listOf,
  processName,
  processNameLine,
  switchControl,
  tag,
  nameLine,
  toolbarButton,
  translated,
  type ProcessInfo,
} from "./security/common";

const MODULE = "network.connections";
const POLL_MS = 3000;

interface Endpoint {
  address: string;
  port: number;
}

export interface Connection {
  protocol: string;
  local: Endpoint;
  remote: Endpoint;
  state: string | null;
  pid: number | null;
  process: string | null;
  info: ProcessInfo | null;
  scope: "local" | "lan" | "internet";
}

/** The rows shown: names and addresses match by containment, ports and PIDs exactly. */
export function visibleConnections(rows: Connection[], query: string, hideLocal: boolean): Connection[] {
  const wanted = query.trim().toLowerCase();
  return rows.filter((row) => {
    if (hideLocal && row.scope === "local") return false;
    if (!wanted) return true;
    return (
      processName(row).toLowerCase().includes(wanted) ||
      row.remote.address.toLowerCase().includes(wanted) ||
      String(row.remote.port) === wanted ||
      (row.pid === null ? "" : String(row.pid)) === wanted
    );
  });
}

/** Groups by PID and name, largest first; equal sizes keep the order of their first row. */
export function groupConnections(rows: Connection[]): Connection[][] {
  const groups = new Map<string, Connection[]>();
  for (const row of rows) {
    const key = `${row.pid === null ? "?" : row.pid}:${processName(row)}`;
    const group = groups.get(key);
    if (group) group.push(row);
    else groups.set(key, [row]);
  }
  return [...groups.values()].sort((a, b) => b.length - a.length);
}

export function endpointText(endpoint: Endpoint): string {
  return endpoint.address.includes(":") ? `[${endpoint.address}]:${endpoint.port}` : `${endpoint.address}:${endpoint.port}`;
}

export class ConnectionsView {
  private rows: Connection[] = [];
  private error: unknown = null;
  private query = "";
  private hideLocal = true;
  private timer: number | undefined;
  private visible = false;
  private list: HTMLElement | null = null;
  private errorSlot: HTMLElement | null = null;

  constructor(
    private readonly section: HTMLElement,
    private readonly isPro: () => boolean,
    private readonly live: LiveUpdates,
  ) {}

  show(): void {
    this.visible = true;
    void this.load(false).then(() => this.schedule());
  }

  hide(): void {
    this.visible = false;
    window.clearTimeout(this.timer);
    this.timer = undefined;
  }

  schedule(): void {
    window.clearTimeout(this.timer);
    this.timer = undefined;
    if (!this.visible || !this.live.get()) return;
    this.timer = window.setTimeout(() => {
      this.timer = undefined;
      void this.load(true).then(() => this.schedule());
    }, POLL_MS);
  }

  async load(quiet: boolean): Promise<void> {
    try {
      this.rows = listOf<Connection>(await api.moduleCall(MODULE, "list"));
      this.error = null;
    } catch (error) {
      this.error = error;
    }
    if (quiet && this.list) this.renderList();
    else this.render();
  }

  render(): void {
    const bar = element("div", "pane-toolbar");
    const search = element("input");
    search.type = "search";
    search.placeholder = translate("connections.search");
    search.value = this.query;
    search.addEventListener("input", () => {
      this.query = search.value;
      this.renderList();
    });
    bar.append(
      search,
      switchControl(translate("connections.hide_local"), this.hideLocal, (on) => {
        this.hideLocal = on;
        this.renderList();
      }),
      switchControl(translate("connections.live"), this.live.get(), (on) => {
        this.live.set(on).then(
          () => this.schedule(),
          (error) => {
            this.error = error;
            this.render();
          },
        );
      }),
      toolbarButton(translate("ports.refresh"), () => void this.load(false)),
    );
    this.errorSlot = element("div");
    this.list = element("div", "pane-list");
    this.section.replaceChildren(bar, this.errorSlot, this.list);
    this.renderList();
  }

  private renderList(): void {
    if (!this.list || !this.errorSlot) return;
    this.errorSlot.replaceChildren(...(this.error !== null ? [errorLine(this.error)] : []));
    const shown = visibleConnections(this.rows, this.query, this.hideLocal);
    if (shown.length === 0) {
      this.list.replaceChildren(element("p", "pane-empty muted", translate("connections.none")));
      return;
    }
    this.list.replaceChildren(...groupConnections(shown).map((group) => this.group(group)));
  }

  private group(rows: Connection[]): HTMLElement {
    const first = rows[0];
    const box = element("div", "pane-group");
    let after = first.pid !== null ? ` · PID ${first.pid}` : "";
    after += ` · ${translate("connections.count", { count: rows.length })}`;
    box.append(processNameLine("div", "row-name", first, after));
    if (this.isPro() && first.info?.path) box.append(nameLine("p", "row-detail muted", first.info.path));
    for (const row of rows) {
      const line = element("div", "row-head connection");
      line.append(element("span", "row-detail", endpointText(row.remote)));
      const tags = element("span", "tags");
      tags.append(tag(row.protocol.toUpperCase()));
      tags.append(tag(translate(`connections.scope.${row.scope}`), row.scope === "internet" ? "accent" : "plain"));
      if (row.state) tags.append(tag(translated(`connections.state.${row.state}`) ?? row.state));
      if (this.isPro()) tags.append(tag(translate("connections.local_port", { port: row.local.port })));
      line.append(tags);
      box.append(line);
    }
    return box;
  }
}
