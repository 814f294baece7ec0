#pragma once
// Hooks for scripts that look at the program from outside, switched on by environment
// variables and otherwise inert:
//   HARBIX_SHOTS=<folder>   after the first paint, saves main.png (SSH mode) and main-vdi.png
//                           (VDI mode) of the main window into the folder; with HARBIX_SHOTS_EXIT=1
//                           the program then ends. With HARBIX_SHOTS_CONNECT=1 it first
//                           saves sessions.png (the default page with the saved sessions),
//                           presses "连接" with the batch form as template.ini filled it, and
//                           shoots once every row is green and the terminal shows a prompt
//                           (or after 90 s; it prints which); then commands.png (the command
//                           panel), split.png (a tab for every online host, split) and
//                           browser.png (the left column, the file browser listing /etc).
//   HARBIX_FIRST_PAINT=1    prints "first-paint <Unix time in ms>" at the main window's first
//                           paint and ends (the start-up benchmark).

namespace harbix::app::ui {

class Myframe;

void install_startup_hooks(Myframe* frame);

}  // namespace harbix::app::ui
