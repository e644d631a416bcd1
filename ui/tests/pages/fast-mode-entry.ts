// Fast mode's page state, bundled alone so a test can drive its chip in a blank page.
export { FastModeState } from "../../src/views/fast-mode";
