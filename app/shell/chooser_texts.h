#pragma once

#include <functional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace brisklet::shell {

// What a file dialog says, in the program's language: its title and its two buttons.
struct ChooserTexts {
    std::string title;
    std::string accept;
    std::string cancel;
};

// Asked each time a dialog opens, so that a language change shows in the next one.
using ChooserTextsSource = std::function<ChooserTexts()>;

}  // namespace brisklet::shell
