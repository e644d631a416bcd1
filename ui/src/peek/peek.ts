// The preview window's page. The preview itself belongs to the preview part of the program; this
// start applies the theme, the platform and the language the way every page of ours does.
import "../styles/peek.css";
import "../devnote/devnote";
import { api } from "../shared/api";
import { matchLanguage, selectLanguage, setPlatform } from "../shared/i18n";
import { applyTheme } from "../theme/theme";

async function startUp(): Promise<void> {
  applyTheme();
  const info = await api.appInfo();
  setPlatform(info.platform);
  selectLanguage(matchLanguage(info.language));
}

startUp().catch(() => {});
