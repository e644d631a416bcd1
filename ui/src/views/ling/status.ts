import { translate } from "../../shared/i18n";

/** How often the shown Ling page asks the reminder for its status. */
export const STATUS_POLL_MS = 1000;

/** The `reminder.break` status as the focus row reads it. */
export interface BreakStatus {
  on_break?: boolean;
  focus_left_seconds?: number | null;
  sitting_seconds?: number | null;
  next_break_in_seconds?: number | null;
}

/** Whole minutes, then the rounded seconds modulo 60 with two digits: 24:05. */
export function focusTime(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = Math.round(seconds) % 60;
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

/** The focus row's status line. */
export function focusLine(status: BreakStatus | null): string {
  if (!status) return "";
  if (status.on_break) return translate("ling.on_break");
  if (status.focus_left_seconds != null) return translate("ling.focus_left", { time: focusTime(status.focus_left_seconds) });
  const sat = Math.floor((status.sitting_seconds ?? 0) / 60);
  const next = Math.ceil((status.next_break_in_seconds ?? 0) / 60);
  return translate("ling.next_break", { sat, next });
}
