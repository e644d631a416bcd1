// The break screens' page: a corner card for a light break, else a backdrop on every monitor with
// the countdown and buttons on the one that carries the break. The language comes from the page
// address ("?lang=ja") and the platform is never set, so the plain texts show.
import "../styles/break.css";
import { api } from "../shared/api";
import { destroyOwnWindow } from "../shared/bridge";
import { toMessage } from "../shared/errors";
import { matchLanguage, selectLanguage, translate, translateMessage } from "../shared/i18n";
import { mountLing } from "./ling";
import { clockText, openedAt, readParams } from "./params";

const TICK_MS = 250;
const CARD_DONE_MS = 20_000;
const DONE_PAUSE_MS = 2_000;
const CLOSE_AFTER_MS = 4_000;

const params = readParams(location.search);
selectLanguage(matchLanguage(params.lang));
const light = params.intensity === "light";
document.documentElement.classList.toggle("solid", params.solid);
document.documentElement.classList.toggle("light", light);

// When the break first showed, kept in the page's address: a page loaded again after its process
// ended goes on with the same break.
const opened = openedAt(location.hash) ?? Date.now();
history.replaceState(null, "", `#opened=${opened}`);

const root = document.getElementById("break-root") as HTMLElement;
const buttons: HTMLButtonElement[] = [];
let finishing = false;
let skipButton: HTMLButtonElement | null = null;
let skipOpen = () => true;
let note: HTMLElement;

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(text: string, className: string, outcome: string): HTMLButtonElement {
  const b = element("button", className, text);
  b.type = "button";
  b.addEventListener("click", () => void finish(outcome));
  buttons.push(b);
  return b;
}

function enableButtons(): void {
  for (const b of buttons) b.disabled = b === skipButton && !skipOpen();
}

/** Ends the break with an outcome, once at a time; a failure lets the user try again. */
async function finish(outcome: string, quiet = false): Promise<void> {
  if (finishing) return;
  finishing = true;
  for (const b of buttons) b.disabled = true;
  if (!quiet) note.textContent = translate("break.ending");
  try {
    await api.moduleCall("reminder.break", "finish", { outcome });
  } catch (error) {
    finishing = false;
    enableButtons();
    note.textContent = translateMessage(toMessage(error));
    return;
  }
  // The "break_end" reaction normally closes the window first.
  setTimeout(destroyOwnWindow, CLOSE_AFTER_MS);
}

function messageText(): string {
  return params.focus
    ? translate("break.focused", { minutes: params.sat })
    : translate("break.sat", { minutes: params.sat });
}

function showCard(): void {
  const card = element("section", "card");
  if (params.ling) mountLing(card, params.ling, "card", 64);
  const text = element("div", "card-text");
  text.append(element("h1", "title", translate("break.title")), element("p", "message", messageText()));
  const actions = element("div", "actions");
  actions.append(button(translate("break.ok"), "primary", "done"), button(translate("break.snooze"), "", "snoozed"));
  note = element("p", "note");
  text.append(actions, note);
  card.append(text);
  root.append(card);
  setTimeout(() => void finish("done", true), Math.max(0, opened + CARD_DONE_MS - Date.now()));
}

function showScreen(): void {
  const backdrop = element("div", "backdrop");
  root.append(backdrop);
  note = element("p", "note");
  if (!params.primary) return;

  const ends = opened + params.seconds * 1000;
  const skipAt = opened + params.skip * 1000;
  skipOpen = () => Date.now() >= skipAt;

  const panel = element("section", "panel");
  const title = element("h1", "title", translate("break.title"));
  const countdown = element("div", "countdown");
  const actions = element("div", "actions");
  const skip = button(translate("break.skip"), "", "skipped");
  skipButton = skip;
  actions.append(button(translate("break.snooze"), "", "snoozed"), skip);
  const message = element("p", "message", messageText());
  panel.append(title, message, countdown, actions, note);
  root.append(panel);
  if (params.ling) mountLing(root, params.ling, "screen", Math.min(window.innerHeight * 0.22, 240));

  let timer = 0;
  const tick = () => {
    const now = Date.now();
    const left = Math.ceil((ends - now) / 1000);
    countdown.textContent = clockText(left);
    if (now < skipAt) {
      skip.disabled = true;
      skip.textContent = translate("break.skip_in", { seconds: Math.ceil((skipAt - now) / 1000) });
    } else {
      skip.disabled = finishing;
      skip.textContent = translate("break.skip");
    }
    if (left > 0) return;
    title.textContent = translate("break.done");
    // The break is over: how long the person had sat is no longer the news.
    message.hidden = true;
    actions.hidden = true;
    countdown.hidden = true;
    clearInterval(timer);
    setTimeout(() => void finish("done", true), DONE_PAUSE_MS);
  };
  tick();
  timer = window.setInterval(tick, TICK_MS);

  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || skip.disabled || actions.hidden) return;
    event.preventDefault();
    void finish("skipped");
  });
}

if (light) showCard();
else showScreen();
