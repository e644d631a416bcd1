// Built on its own into bridge/page.js: the shell injects it into the page world of our pages.
import { installPageBridge } from "./page";

installPageBridge(window, document);
