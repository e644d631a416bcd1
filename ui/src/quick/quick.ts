// The quick search panel's page. The panel itself belongs to the search part of the program; this
// start applies the theme, the platform and the language the way every page of ours does.
import "../styles/quick.css";
import "../menu/menu";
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
