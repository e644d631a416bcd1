// The widgets the pages share, bundled alone so a test can drive them in a blank browser page.
export { closeContextMenu, openContextMenu } from "../../src/menu/context-menu";
export { infoButton, showToast } from "../../src/main/widgets";
