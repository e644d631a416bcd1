// The shared page layer every page loads: the shell bridge, the commands, messages and language.
export { assetUrl, invoke, listen } from "./bridge";
export { api, onModuleEvent, onNavigate } from "./api";
export { networkDetail, toMessage } from "./errors";
export { LOCALES } from "./catalogs";
export {
  currentLanguage,
  currentPlatform,
  matchLanguage,
  platformKey,
  selectLanguage,
  setPlatform,
  translate,
  translateMessage,
} from "./i18n";
export { hasHiddenControls, isolatedName, nameElement, visibleName } from "./names";
export { readStored, writeStored } from "./storage";
export type * from "./types";
