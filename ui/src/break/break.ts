// The break screens' page. The screen itself belongs to the companion part of the program; the
// language comes from the page address ("?lang=ja") and the platform is never set, so the plain
// texts show.
import "../styles/break.css";
import { matchLanguage, selectLanguage } from "../shared/i18n";

selectLanguage(matchLanguage(new URLSearchParams(location.search).get("lang")));
