// The largest-files and duplicates sections of the Disk view.
import { translate } from "../../shared/i18n";
import { nameElement, visibleName } from "../../shared/names";
import { formatDate, formatNumber, formatSize } from "../../menu/format";
import { button, element, rowTip } from "../../main/widgets";
import type { DiskView } from "../disk";
import { splitPath } from "./numbers";
import { diskError } from "./toast";
import type { DuplicateStatus, FileRow } from "./types";

const SHOWN_ROWS = 200;

function fileRow(view: DiskView, file: FileRow, withMap: boolean, offerTrash = true): HTMLElement {
  const { name, folder } = splitPath(file.path);
  const row = element("div", "file-row");
  row.dataset.node = String(file.id);
  const main = element("div", "file-main");
  const title = element("span", "file-name");
  title.append(nameElement(name));
  rowTip(title, visibleName(file.path));
  main.append(title, element("span", "file-folder muted", visibleName(folder)));
  const notes = element("div", "file-notes");
  if (file.shares_storage) notes.append(element("span", "badge note", translate("files.shares_storage")));
  if (file.system) notes.append(element("span", "badge note system", translate(`files.system.${file.system}`)));
  if (notes.childElementCount > 0) main.append(notes);
  const actions = view.actions(file.id, name, file.size, file.protected || !offerTrash, file.system, visibleName(folder));
  if (withMap) actions.prepend(button(translate("files.show_in_map"), "link show-in-map", () => void view.showInMap(file)));
  row.append(main, element("span", "file-size", formatSize(file.size)), element("span", "file-date muted", formatDate(file.modified)), actions);
  return row;
}

/**
 * The lists without a file that left the scan: each group it was in loses its bytes from what
 * could be freed, and a group left with one copy is a group no more.
 */
export function withoutFile(
  large: FileRow[],
  duplicates: DuplicateStatus,
  id: number,
): { large: FileRow[]; duplicates: DuplicateStatus } {
  const kept = large.filter((f) => f.id !== id);
  if (duplicates.state !== "done") return { large: kept, duplicates };
  let totalGroups = duplicates.total_groups;
  let totalWasted = duplicates.total_wasted;
  const groups = [];
  for (const group of duplicates.groups) {
    const gone = group.files.find((f) => f.id === id);
    if (!gone) {
      groups.push(group);
      continue;
    }
    const files = group.files.filter((f) => f.id !== id);
    if (files.length < 2) {
      totalGroups -= 1;
      totalWasted -= group.wasted;
      continue;
    }
    // A copy that shares its storage with another freed nothing of its own.
    const wasted = Math.max(0, group.wasted - (gone.shares_storage ? 0 : group.length));
    totalWasted -= group.wasted - wasted;
    groups.push({ ...group, files, wasted });
  }
  const inTrash = (duplicates.in_trash ?? [])
    .filter((entry) => entry.file.id !== id)
    .map((entry) => ({ ...entry, copies: entry.copies.filter((f) => f.id !== id) }))
    .filter((entry) => entry.copies.length > 0);
  return {
    large: kept,
    duplicates: {
      ...duplicates,
      groups,
      total_groups: Math.max(0, totalGroups),
      total_wasted: Math.max(0, totalWasted),
      in_trash: inTrash,
    },
  };
}

/** Files by type, largest total first; a missing type counts as "other". */
export function typeTotals(files: FileRow[]): { type: string; count: number; size: number }[] {
  const totals = new Map<string, { type: string; count: number; size: number }>();
  for (const file of files) {
    const type = file.type ?? "other";
    const entry = totals.get(type) ?? { type, count: 0, size: 0 };
    entry.count += 1;
    entry.size += file.size;
    totals.set(type, entry);
  }
  return [...totals.values()].sort((a, b) => b.size - a.size);
}

/** The rows the list shows with a type filter ("all" or a type): the largest, at most SHOWN_ROWS. */
export function shownFiles(files: FileRow[], filter: string): FileRow[] {
  return files.filter((f) => filter === "all" || (f.type ?? "other") === filter).slice(0, SHOWN_ROWS);
}

/** The chips' figures: each type's count and size over the rows its chip shows. */
export function shownTypeTotals(files: FileRow[]): { type: string; count: number; size: number }[] {
  return typeTotals(files).map(({ type }) => {
    const shown = shownFiles(files, type);
    return { type, count: shown.length, size: shown.reduce((sum, f) => sum + f.size, 0) };
  });
}

export function renderLargeFiles(view: DiskView, body: HTMLElement): void {
  const system = view.largeFiles.filter((f) => f.system);
  const others = view.largeFiles.filter((f) => !f.system);
  if (system.length > 0) {
    const group = element("details", "system-group");
    const size = system.reduce((sum, f) => sum + f.size, 0);
    group.append(element("summary", undefined, translate("files.system_group", { count: system.length, size: formatSize(size) })));
    group.append(element("p", "muted", translate("files.system_note")));
    for (const file of system) group.append(fileRow(view, file, true));
    body.append(group);
  }
  const types = shownTypeTotals(others);
  if (view.typeFilter !== "all" && !types.some((t) => t.type === view.typeFilter)) view.typeFilter = "all";
  if (types.length > 1) {
    const chips = element("div", "type-chips");
    const chip = (label: string, value: string) => {
      const made = button(label, "chip type-chip", () => {
        view.typeFilter = value;
        view.render();
      });
      made.dataset.type = value;
      made.setAttribute("aria-pressed", String(view.typeFilter === value));
      return made;
    };
    chips.append(chip(translate("files.type_all", { count: shownFiles(others, "all").length }), "all"));
    for (const total of types) chips.append(chip(`${translate(`map.type.${total.type}`)} · ${formatSize(total.size)}`, total.type));
    body.append(chips);
  }
  const shown = shownFiles(others, view.typeFilter);
  body.append(element("p", "muted files-hint", translate("files.large_hint", { count: shown.length })));
  const list = element("div", "file-list");
  for (const file of shown) list.append(fileRow(view, file, true));
  body.append(list);
}

async function startDuplicates(view: DiskView): Promise<void> {
  view.duplicates = {
    state: "searching",
    progress: { stage: "sampling", files_done: 0, files_total: 0, bytes_done: 0, bytes_total: 0 },
  };
  view.render();
  try {
    await view.call("find_duplicates");
  } catch (error) {
    diskError(error);
    view.duplicates = { state: "idle" };
    view.render();
  }
}

async function stopDuplicates(view: DiskView): Promise<void> {
  try {
    await view.call("cancel_duplicates");
  } catch (error) {
    diskError(error);
  }
  await view.loadFiles();
  view.render();
}

export function renderDuplicates(view: DiskView, body: HTMLElement): void {
  const status = view.duplicates;
  const box = element("div", `duplicates dup-${status.state}`);
  if (status.state === "idle") {
    box.append(
      element("p", undefined, translate("files.dup_intro")),
      button(translate("files.dup_start"), "primary dup-start", () => void startDuplicates(view)),
      element("p", "muted", translate("files.dup_scope.windows")),
    );
  } else if (status.state === "searching") {
    const p = status.progress;
    const text =
      p.stage === "sampling"
        ? translate("files.dup_sampling", { done: formatNumber(p.files_done), total: formatNumber(p.files_total) })
        : translate("files.dup_hashing", { done: formatSize(p.bytes_done), total: formatSize(p.bytes_total) });
    const line = element("div", "dup-progress");
    line.append(element("span", undefined, text), button(translate("disk.cancel"), "secondary", () => void stopDuplicates(view)));
    const meter = element("progress");
    meter.max = 1;
    meter.value = p.stage === "sampling" ? (p.files_total > 0 ? p.files_done / p.files_total : 0) : p.bytes_total > 0 ? p.bytes_done / p.bytes_total : 0;
    box.append(line, meter);
  } else {
    if (status.total_groups === 0 || status.groups.length === 0) {
      box.append(element("p", "dup-summary", translate("files.dup_none")));
    } else {
      box.append(
        element("p", "dup-summary", translate("files.dup_summary", { groups: status.total_groups, wasted: formatSize(status.total_wasted) })),
        element("p", "muted", `${translate("files.dup_no_pick.windows")} ${translate("files.dup_scope.windows")}`),
      );
      for (const group of status.groups) {
        const block = element("section", "dup-group");
        block.append(
          element(
            "h3",
            undefined,
            translate("files.dup_group", { size: formatSize(group.length), copies: group.files.length, wasted: formatSize(group.wasted) }),
          ),
        );
        for (const file of group.files) block.append(fileRow(view, file, false));
        box.append(block);
      }
      const more = status.total_groups - status.groups.length;
      if (more > 0) box.append(element("p", "muted dup-more", translate("files.dup_more", { count: more })));
    }
    // A file whose other copies are all in the Trash is the last one outside it: shown, never offered.
    for (const entry of status.in_trash ?? []) {
      const block = element("section", "dup-group dup-in-trash");
      block.append(element("h3", undefined, translate("files.dup_in_trash", { size: formatSize(entry.length) })));
      block.append(fileRow(view, entry.file, false, false));
      for (const file of entry.copies) block.append(fileRow(view, file, false, false));
      box.append(block);
    }
    // Files that could not be read may have copies that no group shows.
    const unread = status.not_compared ?? [];
    if (unread.length > 0) {
      const block = element("section", "dup-group dup-not-compared");
      block.append(element("h3", undefined, translate("files.dup_not_compared", { count: unread.length })));
      for (const file of unread) block.append(fileRow(view, file, false));
      box.append(block);
    }
    box.append(button(translate("files.dup_again"), "secondary dup-again", () => void startDuplicates(view)));
  }
  body.append(box);
}
