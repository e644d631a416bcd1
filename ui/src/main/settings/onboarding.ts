// The consent and mode dialog of the first start, and of a changed privacy notice.
import { api } from "../../shared/api";
import { currentLanguage, currentPlatform, translate } from "../../shared/i18n";
import type { Mode } from "../../shared/types";
import { focusFirstControl } from "../../shared/focus";
import { element } from "../widgets";
import { outsideConsentRegion } from "./consent";
import { modePicker } from "./mode-picker";
import { SITE_ROOT } from "./site";

export interface OnboardingAnswers {
  mode: Mode;
  dailyPing: boolean | null;
  launchAtLogin: boolean | null;
  fastMode: boolean | null;
}

interface Flow {
  answers: OnboardingAnswers;
  repeat: boolean;
  packaged: boolean;
  fastOffered: boolean;
  steps: number;
  card: HTMLElement;
  finish: () => void;
}

function openSitePage(path: string): void {
  api.openWebsite(`${SITE_ROOT}/${path}`).catch(() => {});
}

function inlineLink(text: string, path: string): HTMLButtonElement {
  const link = element("button", "link inline", text);
  link.type = "button";
  link.addEventListener("click", () => openSitePage(path));
  return link;
}

/** The consent sentence; Chinese and Japanese put no spaces between its parts. */
function consentSentence(): HTMLElement {
  const spaced = !/^(zh|ja)/.test(currentLanguage());
  const gap = spaced ? " " : "";
  const sentence = element("p", "consent-sentence");
  sentence.append(
    translate("onboarding.consent.read"),
    gap,
    inlineLink(translate("onboarding.consent.terms"), "terms"),
    gap,
    translate("onboarding.consent.and"),
    gap,
    inlineLink(translate("onboarding.consent.policy"), "privacy"),
    translate("onboarding.consent.end"),
  );
  return sentence;
}

function stepDots(flow: Flow, current: number): HTMLElement | null {
  if (flow.steps < 2) return null;
  const dots = element("div", "step-dots");
  for (let step = 0; step < flow.steps; step += 1) {
    dots.append(element("span", step === current ? "dot current" : "dot"));
  }
  return dots;
}

function button(className: string, text: string, onClick: () => void): HTMLButtonElement {
  const made = element("button", className, text);
  made.type = "button";
  made.addEventListener("click", onClick);
  return made;
}

function labelledSwitch(text: string, checked: boolean, onChange: (value: boolean) => void): HTMLElement {
  const row = element("label", "switch-row");
  const input = element("input", "switch");
  input.type = "checkbox";
  input.setAttribute("role", "switch");
  input.checked = checked;
  input.addEventListener("change", () => onChange(input.checked));
  row.append(element("span", "switch-text", text), input);
  return row;
}

function showConsent(flow: Flow): void {
  const title = flow.repeat ? "onboarding.consent.update_title" : "onboarding.consent.title";
  const logo = element("img", "logo");
  logo.src = "/logo.png";
  logo.alt = "";
  const agree = button("primary", translate("onboarding.consent.agree"), () => {
    if (flow.steps < 2) {
      flow.finish();
      return;
    }
    agree.disabled = true;
    void offerFastIfAvailable(flow).then(() => showModeStep(flow));
  });
  const disagree = button("secondary", translate("onboarding.consent.disagree"), () => {
    api.quit().catch(() => {});
  });
  const buttons = element("div", "dialog-buttons");
  buttons.append(disagree, agree);
  const heading = element("h1", undefined, translate(title));
  heading.id = "onboarding-title";
  flow.card.replaceChildren(logo, heading, consentSentence());
  const dots = stepDots(flow, 0);
  if (dots) flow.card.append(dots);
  flow.card.append(buttons);
  flow.card.dataset.step = "consent";
  agree.focus();
}

/** Fast mode's status as either module answers it (both answer the same); not available when neither does. */
async function fastAvailable(): Promise<boolean> {
  for (const id of ["search.files", "disk.usage"]) {
    try {
      const status = (await api.moduleCall(id, "fast_status")) as { available?: unknown } | null;
      return status?.available === true;
    } catch {
      // The other module may run.
    }
  }
  return false;
}

/** Fast mode is offered only while it has an NTFS drive to serve. */
async function offerFastIfAvailable(flow: Flow): Promise<void> {
  if (!flow.fastOffered || (await fastAvailable())) return;
  flow.fastOffered = false;
  flow.answers.fastMode = null;
}

function showModeStep(flow: Flow): void {
  const { answers } = flow;
  const heading = element("h1", undefined, translate("onboarding.mode.title"));
  heading.id = "onboarding-title";
  const parts: HTMLElement[] = [
    heading,
    element("p", "muted", translate("onboarding.mode.body")),
    modePicker(answers.mode, (mode) => (answers.mode = mode)),
    labelledSwitch(translate("onboarding.launch"), answers.launchAtLogin ?? false, (on) => (answers.launchAtLogin = on)),
  ];
  if (flow.fastOffered) {
    const key = flow.packaged ? "onboarding.fast_each_run" : "onboarding.fast";
    parts.push(labelledSwitch(translate(key), answers.fastMode ?? false, (on) => (answers.fastMode = on)));
  }
  const dots = stepDots(flow, 1);
  if (dots) parts.push(dots);
  const finish = button("primary", translate("onboarding.finish"), flow.finish);
  const buttons = element("div", "dialog-buttons");
  buttons.append(finish);
  parts.push(buttons);
  flow.card.replaceChildren(...parts);
  flow.card.dataset.step = "mode";
  finish.focus();
}

/** Makes everything but the dialog unreachable while it shows; answers the way back. */
function coverPage(dialog: HTMLElement): () => void {
  const others = [...document.body.children].filter((child): child is HTMLElement => child !== dialog);
  const wasInert = others.map((other) => other.inert);
  others.forEach((other) => (other.inert = true));
  return () => others.forEach((other, index) => (other.inert = wasInert[index]));
}

/** Shows the dialog; answers when the user has gone through it. Disagreeing ends the program. */
export function runOnboarding(
  storedMode: Mode | null,
  repeat: boolean,
  statsChosen: boolean,
  packaged: boolean,
  macStore: boolean,
): Promise<OnboardingAnswers> {
  const fastOffered = storedMode === null && currentPlatform() === "windows";
  const answers: OnboardingAnswers = {
    mode: storedMode ?? "companion",
    dailyPing: repeat && statsChosen ? null : outsideConsentRegion(),
    launchAtLogin: !macStore,
    fastMode: fastOffered ? true : null,
  };
  const dialog = element("div", "onboarding");
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  dialog.setAttribute("aria-labelledby", "onboarding-title");
  const card = element("div", "onboarding-card");
  dialog.append(card);
  document.body.append(dialog);
  const uncover = coverPage(dialog);

  return new Promise((resolve) => {
    const finish = () => {
      uncover();
      dialog.remove();
      // The dialog held the focus; the page behind it takes it at its first control, never the
      // body, where a keyboard's next key would be lost.
      focusFirstControl(document.body);
      resolve({ ...answers, launchAtLogin: repeat ? null : answers.launchAtLogin });
    };
    const flow: Flow = { answers, repeat, packaged, fastOffered, steps: repeat ? 1 : 2, card, finish };
    showConsent(flow);
  });
}

/** Stores what the user answered; only a failure to finish stops the start-up. */
export async function applyOnboarding(answers: OnboardingAnswers): Promise<void> {
  if (answers.dailyPing !== null) {
    await api.setModuleToggle("app.telemetry", "daily_ping", answers.dailyPing).catch(() => {});
  }
  if (answers.launchAtLogin !== null) {
    await api.setModuleToggle("app.launch", "at_login", answers.launchAtLogin).catch(() => {});
  }
  await api.finishOnboarding(answers.mode);
  api.countUsage("onboarding.finished");
  if (answers.fastMode === true) {
    api
      .moduleCall("search.files", "enable_fast")
      .catch(() => api.moduleCall("disk.usage", "enable_fast"))
      .catch(() => {});
  }
}
