import { currentLanguage } from "../../shared/i18n";

/** The maker's web site; the native side opens only addresses under it. */
export const SITE_ROOT = "https://brisklet.app";

export type SitePage = "faq" | "support" | "privacy" | "terms" | "lings" | "custom";

const LANGUAGE_PATHS: Record<string, string> = { "zh-CN": "/zh", ja: "/ja", ko: "/ko" };

function languagePath(page: SitePage, language: string): string {
  if (page === "privacy" || page === "terms") return language === "zh-CN" ? "/zh" : "";
  return LANGUAGE_PATHS[language] ?? "";
}

/** The address of one of the maker's pages in the current language. */
export function siteUrl(page: SitePage, language: string = currentLanguage()): string {
  return `${SITE_ROOT}${languagePath(page, language)}/${page}`;
}
