import { translate } from "../../shared/i18n";
import type { Mode } from "../../shared/types";
import { element } from "../widgets";

export const MODES: readonly Mode[] = ["companion", "pro"];

function markChosen(cards: HTMLButtonElement[], chosen: HTMLButtonElement): void {
  for (const card of cards) {
    card.classList.toggle("selected", card === chosen);
    card.setAttribute("aria-checked", String(card === chosen));
  }
}

function modeCard(mode: Mode, selected: boolean): HTMLButtonElement {
  const card = element("button", selected ? "mode-card selected" : "mode-card");
  card.type = "button";
  card.setAttribute("role", "radio");
  card.setAttribute("aria-checked", String(selected));
  card.dataset.mode = mode;
  const title = element("span", "mode-title", translate(`mode.${mode}.name`));
  if (mode === "companion") title.append(element("span", "badge badge-recommended", translate("mode.recommended")));
  card.append(title, element("span", "mode-description muted", translate(`mode.${mode}.description`)));
  return card;
}

/** Two cards to choose the mode; a pick marks its card at once, then calls back. */
export function modePicker(shown: Mode, onPick: (mode: Mode) => void): HTMLElement {
  const picker = element("div", "mode-picker");
  picker.setAttribute("role", "radiogroup");
  const cards = MODES.map((mode) => modeCard(mode, mode === shown));
  cards.forEach((card, index) => {
    card.addEventListener("click", () => {
      markChosen(cards, card);
      onPick(MODES[index]);
    });
  });
  picker.append(...cards);
  return picker;
}
