// The Camera & mic pane: what uses them now, and the recent sessions.
import { isolatedName } from "../shared/names";
import { api, onModuleEvent, translate } from "../shared";
import { element, infoButton } from "../main/widgets";
import { errorLine, formatDateTime } from "./security/common";

const MODULE = "privacy.camera_mic";

interface App {
  name: string;
  system: boolean;
  /** False for a recorder whose process could not be confirmed: named as it calls itself. */
  confirmed?: boolean;
}

export interface Session {
  kind: "camera" | "microphone";
  started: number;
  ended: number | null;
  apps: App[];
}

export interface AvStatus {
  now: { camera: Session | null; microphone: Session | null; pet_alert?: boolean };
  devices: { name?: string | null }[];
  history: Session[];
}

const ICONS = { camera: "📷", microphone: "🎙️" };

export function appsText(apps: App[]): string {
  return apps
    .map((app) => {
      if (app.confirmed === false) return translate("avmonitor.unconfirmed_app", { name: isolatedName(app.name) });
      return app.system ? translate("avmonitor.system_app", { name: isolatedName(app.name) }) : isolatedName(app.name);
    })
    .join(", ");
}

/** A session's length in words: seconds under a minute, then minutes, then hours and minutes. */
export function durationText(seconds: number): string {
  if (seconds < 60) return translate("avmonitor.seconds", { seconds: Math.max(1, Math.round(seconds)) });
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return translate("avmonitor.minutes", { minutes });
  return translate("avmonitor.hours", { hours: Math.floor(minutes / 60), minutes: minutes % 60 });
}

export class AvmonitorView {
  private status: AvStatus | null = null;
  private error: unknown = null;
  private visible = false;

  constructor(private readonly section: HTMLElement) {}

  async init(): Promise<void> {
    await onModuleEvent(MODULE, (name) => {
      if (name === "state" && this.visible) void this.load();
    });
  }

  show(): void {
    this.visible = true;
    void this.load();
  }

  hide(): void {
    this.visible = false;
  }

  async load(): Promise<void> {
    try {
      const reply = ((await api.moduleCall(MODULE, "status")) ?? {}) as Partial<AvStatus>;
      this.status = {
        now: { camera: reply.now?.camera ?? null, microphone: reply.now?.microphone ?? null },
        devices: Array.isArray(reply.devices) ? reply.devices : [],
        history: Array.isArray(reply.history) ? reply.history : [],
      };
      this.error = null;
    } catch (error) {
      this.error = error;
    }
    this.render();
  }

  render(): void {
    const parts: HTMLElement[] = [];
    if (this.error !== null) parts.push(errorLine(this.error));
    const status = this.status;
    if (status) {
      const cards = element("div", "av-cards");
      cards.append(this.card("camera", status.now.camera), this.card("microphone", status.now.microphone));
      parts.push(cards);
      const named = (status.devices ?? []).map((d) => d?.name).filter((name): name is string => !!name);
      if (named.length > 0) parts.push(element("p", "muted", translate("avmonitor.devices", { list: named.map(isolatedName).join(", ") })));
      const heading = element("h3", "pane-heading", translate("avmonitor.history"));
      heading.append(infoButton(translate("avmonitor.intro")));
      parts.push(heading);
      if (status.history.length === 0) parts.push(element("p", "pane-empty muted", translate("avmonitor.no_history")));
      else parts.push(...status.history.map((session) => this.historyLine(session)));
    }
    this.section.replaceChildren(...parts);
  }

  private card(kind: "camera" | "microphone", session: Session | null): HTMLElement {
    const card = element("div", session ? "av-card in-use" : "av-card");
    card.dataset.kind = kind;
    const head = element("div", "row-head");
    head.append(element("span", "av-icon", ICONS[kind]), element("span", "row-name", translate(`avmonitor.${kind}`)));
    let text: string;
    if (!session) text = translate("avmonitor.idle");
    else if (session.apps.length > 0) text = translate("avmonitor.in_use_by", { apps: appsText(session.apps) });
    else {
      text = translate("avmonitor.in_use");
      if (kind === "camera") text += ` · ${translate("avmonitor.camera_unknown_app")}`;
    }
    card.append(head, element("p", "row-detail", text));
    return card;
  }

  private historyLine(session: Session): HTMLElement {
    const line = element("div", "history-line");
    let what = `${ICONS[session.kind]} ${translate(`avmonitor.${session.kind}`)}`;
    if (session.apps.length > 0) what += ` · ${appsText(session.apps)}`;
    const duration = durationText((session.ended ?? session.started) - session.started);
    line.append(element("span", undefined, what), element("span", "muted", `${formatDateTime(session.started)} · ${duration}`));
    return line;
  }
}
