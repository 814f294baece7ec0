#pragma once
// What the terminal tabs take from the settings: their look (font, colours, scrollback), which
// the web terminal server hands to every page it serves, and the encoding a tab asks for.

#include <string>
#include <string_view>

#include "app/globals.h"

namespace harbix::workspace {

struct TerminalLook {
  std::string font_family;
  int font_size = 14;
  int scrollback = 10000;
  app::Rgb foreground{0, 0, 0};
  app::Rgb background{255, 255, 255};
};

// The shared settings' look (any thread).
TerminalLook terminal_look();
// The page's data-look: {"font_family":..,"font_size":..,"scrollback":..,"foreground":"#rrggbb",
// "background":"#rrggbb"}.
std::string look_json(const TerminalLook& look);

// The encoding a new tab asks its shell to be read in: "utf-8" or "gbk", or "" to leave it to
// the server (its detection). From the setting's value ("auto", "utf-8", "gbk").
std::string tab_encoding(std::string_view setting);
// A tab's address with "&encoding=<name>" put into its query (before the fragment); the
// address itself when `encoding` is empty.
std::string with_encoding(std::string url, std::string_view encoding);

}  // namespace harbix::workspace
