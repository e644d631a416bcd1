// The context menu and the size, number, percent and date formats shared by the pages.
import "./menu.css";
export { closeContextMenu, isMenuKey, menuPointOf, openContextMenu, takeMenuKey, type MenuItem } from "./context-menu";
export { formatDate, formatNumber, formatPercent, formatSize } from "./format";
