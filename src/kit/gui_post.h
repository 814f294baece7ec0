#pragma once
// Posting window changes to the GUI thread from any thread. Calls go through GuiQueue, the
// application's event queue, which is open only while the application object can take them:
// a call posted before it opens or after it closes (the program is ending) is dropped, never
// handed to an application object that is gone. A window keeps a WindowLife member; calls
// posted through it run on the GUI thread only while the window still exists, and are dropped
// once it is gone (the flag is cleared by the window's destructor, which runs on the GUI
// thread, so the check and the destruction can never interleave).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <wx/app.h>

namespace harbix::kit {

class GuiQueue {
 public:
  // GUI thread: the application opens the queue once it runs and closes it before it goes
  // (MyApp in the program, the harness in the GUI tests). close() waits for a post under way.
  static void open(wxAppConsole* app) {
    std::lock_guard lock(mutex());
    target() = app;
  }
  static void close() { open(nullptr); }

  // Any thread: queues `fn` for the GUI thread. False, and `fn` dropped, while closed.
  static bool post(std::function<void()> fn) {
    std::lock_guard lock(mutex());
    if (!target()) return false;
    target()->CallAfter(std::move(fn));
    return true;
  }

 private:
  // Never destroyed: daemon threads may still post while the program's statics go away.
  static std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  static wxAppConsole*& target() {
    static wxAppConsole* app = nullptr;
    return app;
  }
};

class WindowLife {
 public:
  WindowLife() = default;
  ~WindowLife() { alive_->store(false); }
  WindowLife(const WindowLife&) = delete;
  WindowLife& operator=(const WindowLife&) = delete;

  // A function that any thread may call to post `fn` to the GUI thread for this window.
  using Poster = std::function<void(std::function<void()>)>;
  Poster poster() const {
    return [alive = alive_](std::function<void()> fn) {
      GuiQueue::post([alive, fn = std::move(fn)] {
        if (alive->load()) fn();
      });
    };
  }
  void post(std::function<void()> fn) const { poster()(std::move(fn)); }
  // Whether the window still exists; any thread may keep and call it (true means "not yet
  // destroyed": act on it only on the GUI thread).
  std::function<bool()> watch() const {
    return [alive = alive_] { return alive->load(); };
  }

 private:
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace harbix::kit
