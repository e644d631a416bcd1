#pragma once

#include <string>

namespace brisklet::shell {

// Opens the X11 display for GTK; false when there is none to open. Safe to call again.
bool open_display();

// A modal error dialog titled `title` holding `text`, with one button labelled `close_label`;
// returns once the person has dismissed it. False, with nothing shown, when no display opens.
bool show_stop_notice(const std::string& title, const std::string& text, const std::string& close_label);

}  // namespace brisklet::shell
