#pragma once
// Posting window changes to the GUI thread from any thread. A window keeps a WindowLife
// member; calls posted through it run on the GUI thread only while the window still exists,
// and are dropped once it is gone (the flag is cleared by the window's destructor, which runs
// on the GUI thread, so the check and the destruction can never interleave).

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <wx/app.h>

namespace harbix::kit {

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
      if (!wxTheApp) return;
      wxTheApp->CallAfter([alive, fn = std::move(fn)] {
        if (alive->load()) fn();
      });
    };
  }
  void post(std::function<void()> fn) const { poster()(std::move(fn)); }

 private:
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace harbix::kit
