// The JSON shapes of the "disk.usage" module as the Disk view reads them.
import type { Message } from "../../shared/types";

/** How often the targets are read again while the target shown does not answer. */
export const SILENT_POLL_MS = 3000;

export type SectionName = "chart" | "map" | "large" | "duplicates";
export type NodeKind = "dir" | "file" | "small_files" | "others" | "other_space";

export interface VolumeSpace {
  total: number;
  available: number;
  available_for_user: number;
}

export interface TargetRow {
  id: string;
  label: string | null;
  root: string;
  /** A named drive's mount point, shown beside its name. */
  place?: string | null;
  volume: VolumeSpace | null;
  cloud: boolean;
  folder: boolean;
  granted: boolean;
  fast: boolean;
  // why fast mode did not read this drive when a scan asked it to, or never reads it (with fast
  // false), if it does not
  fast_off?: string | null;
  // false while its volume does not answer the space query in time
  answering: boolean;
}

export interface ScanProgress {
  dirs: number;
  files: number;
  bytes: number;
}

export interface Summary {
  state: "idle" | "scanning" | "done" | "failed";
  target: string | null;
  root: string | null;
  total_size: number;
  total_items: number;
  denied_dirs: number;
  volume: VolumeSpace | null;
  duration_ms: number;
  progress: ScanProgress | null;
  error: Message | null;
  needs_full_disk_access: boolean;
  // folders the finished scan left out because they did not answer
  left_out?: Message[];
  // why the finished scan's snapshot could not be saved
  snapshot_error?: Message | null;
  // bytes of the NTFS file system's own files in the total, which du does not count
  ntfs_metadata?: number;
  // why the scan, running or done, did not use fast mode for its drive, if it tried and could not
  fast_off?: string | null;
}

export interface RingNode {
  id: number | null;
  name: string;
  kind: NodeKind;
  size: number;
  children: RingNode[];
}

export interface ChildRow {
  id: number;
  name: string;
  kind: NodeKind;
  size: number;
  items: number;
  modified: number;
  has_children: boolean;
  denied: boolean;
  protected: boolean;
  // what kind of the system's own file it is ("ntfs", "page", ...), if it is one
  system?: string | null;
}

export interface Crumb {
  id: number;
  name: string;
}

export interface NodeRecord {
  id: number;
  name: string;
  kind: NodeKind;
  path: string;
  size: number;
  items: number;
  modified: number;
  protected: boolean;
  type: string | null;
  system: string | null;
}

export interface FileRow {
  id: number;
  path: string;
  size: number;
  modified: number;
  protected: boolean;
  type: string | null;
  system: string | null;
  shares_storage?: boolean;
}

export interface DuplicateGroup {
  length: number;
  wasted: number;
  files: FileRow[];
}

/** A file whose only other copies lie in a Trash: nothing of it is offered or counted. */
export interface CopiesInTrash {
  length: number;
  file: FileRow;
  copies: FileRow[];
}

export interface DuplicateProgress {
  stage: "sampling" | "hashing";
  files_done: number;
  files_total: number;
  bytes_done: number;
  bytes_total: number;
}

export type DuplicateStatus =
  | { state: "idle" }
  | { state: "searching"; progress: DuplicateProgress }
  | {
      state: "done";
      groups: DuplicateGroup[];
      total_groups: number;
      total_wasted: number;
      not_compared?: FileRow[];
      in_trash?: CopiesInTrash[];
    };

export interface SnapshotRow {
  id: string;
  taken_at: number;
  total_size: number;
}

export interface ChangedPath {
  path: string;
  before: number;
  after: number;
  node: number | null;
}

export interface Comparison {
  taken_at: number;
  total_before: number;
  total_after: number;
  grew: ChangedPath[];
  shrank: ChangedPath[];
}

export interface Tile {
  i: number | null;
  k: NodeKind;
  n: string;
  s: number;
  c: number;
  d: number;
  p: number | null;
  x: number | null;
  y: number | null;
  w: number | null;
  h: number | null;
  g: string;
  o?: 1 | 2 | 3;
  t?: string;
  sys?: string;
}

export interface KeySize {
  key: string;
  size: number;
}

export interface TreemapAnswer {
  tiles: Tile[];
  places: KeySize[];
  types: KeySize[];
}

/** Settings that differ between the two modes. */
export interface ModeSettings {
  depth: number;
  childRows: number;
  detail: boolean;
  changesRows: number;
  sections: SectionName[];
}

export const MODE_SETTINGS: Record<"companion" | "pro", ModeSettings> = {
  companion: { depth: 2, childRows: 20, detail: false, changesRows: 5, sections: ["chart", "map"] },
  pro: { depth: 3, childRows: 300, detail: true, changesRows: 20, sections: ["map", "chart"] },
};
