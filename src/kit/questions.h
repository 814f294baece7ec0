#pragma once
// The program's one queue of questions (app/questions.h) and how it asks them: on the GUI
// thread, one at a time, each as the kit's warning dialog (title and text of the question,
// OK and Cancel) or, for a question that only informs, the error dialog with OK. A question
// is always asked from a posted call of its own, so a window draining its posts never waits
// inside a dialog. Any thread may raise one; answers run on the GUI thread.

#include "app/questions.h"
#include "kit/gui_post.h"

namespace harbix::kit {

// The program's queue; it lives until the process ends.
app::QuestionQueue& questions();

// Raises `question` on the program's queue for a window: it is dropped unasked once the window
// is gone (and when its own `wanted` says so), and its answer runs only while the window lives.
// Any thread. False when merged into a question with the same key.
bool ask(const WindowLife& life, app::Question question);

// The same, as the handle a window gives its engine.
app::Ask asker(const WindowLife& life);

}  // namespace harbix::kit
