// The JSON shapes the native side sends to the pages.

export interface Message {
  key: string;
  params?: Record<string, string>;
}

export type Mode = "companion" | "pro";
export type Platform = "windows" | "macos";

export interface AppInfo {
  version: string;
  platform: string;
  language: string;
  language_picked: boolean;
  config_path: string | null;
  mode: Mode | null;
  stats_chosen: boolean;
  needs_onboarding: boolean;
  packaged: boolean;
  mac_store: boolean;
}

export interface ToggleSpec {
  id: string;
  label_key: string;
  default: boolean;
}

export interface ChoiceOption {
  value: string;
  label_key: string;
  image?: string;
}

export interface ChoiceSpec {
  id: string;
  label_key: string;
  options: ChoiceOption[];
  default: string;
}

export interface ActionSpec {
  id: string;
  label_key: string;
  confirm_key?: string;
  shows_result?: boolean;
}

export type ModuleGroup = "disk" | "companion" | "security" | "other";

export interface ModuleManifest {
  id: string;
  name_key: string;
  description_key: string;
  platforms: string[];
  group?: ModuleGroup;
  default_enabled: boolean;
  requires_permission: string | null;
  resident: boolean;
  toggles: ToggleSpec[];
  choices: ChoiceSpec[];
  actions: ActionSpec[];
  always_on: boolean;
}

export type ModuleStatus =
  | { kind: "running" }
  | { kind: "stopped" }
  | { kind: "unsupported" }
  | { kind: "needs_permission"; permission: string }
  | { kind: "failed"; error: Message };

export interface ModuleInfo {
  manifest: ModuleManifest;
  enabled: boolean;
  status: ModuleStatus;
  toggles: Record<string, boolean>;
  choices: Record<string, string>;
}

export interface CrashRecord {
  time: number;
  version: string;
  channel: string;
  os: string;
  thread: string;
  at: string;
}
