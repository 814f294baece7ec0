#pragma once
// Delivery of results from worker threads to windows, as the engine sees it (no toolkit):
// a window hands its workers a Post, which runs a call on the GUI thread while the window
// exists and drops it once the window is gone (kit::WindowLife::poster() makes one).
//
// For streams (log records, terminal text, transfer progress) a Batcher collects items in a
// locked buffer and keeps at most one wake-up pending, so a flood costs one posted call per
// turn of the GUI loop, not one per item. Latest drops the results of outdated requests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace harbix::app {

// Runs `call` on the GUI thread later, or drops it when its window is gone. Any thread.
using Post = std::function<void(std::function<void()> call)>;

template <class T>
class Batcher {
 public:
  // `drain` runs on the GUI thread with everything pushed since the last drain, in order.
  // `limit` bounds the buffer: beyond it the oldest items are dropped (and counted).
  Batcher(Post post, std::function<void(std::vector<T>&& items, std::size_t dropped)> drain,
          std::size_t limit = 100000)
      : state_(std::make_shared<State>()) {
    state_->post = std::move(post);
    state_->drain = std::move(drain);
    state_->limit = limit == 0 ? 1 : limit;
  }
  // GUI thread, from the owning window's destructor (or earlier): no drain runs afterwards
  // and later pushes are dropped.
  ~Batcher() { close(); }
  Batcher(const Batcher&) = delete;
  Batcher& operator=(const Batcher&) = delete;

  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->items.clear();
  }

  // Any thread.
  void push(T item) {
    bool wake = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      if (state_->items.size() >= state_->limit) {
        state_->items.erase(state_->items.begin());
        ++state_->dropped;
      }
      state_->items.push_back(std::move(item));
      wake = !std::exchange(state_->pending, true);
    }
    // Posted from the pushing thread; the drain runs on the GUI thread.
    if (wake) state_->post([state = state_] { drain(*state); });
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<T> items;
    std::size_t dropped = 0;
    std::size_t limit = 0;
    bool pending = false;
    bool closed = false;
    bool draining = false;  // a drain is on the stack (GUI thread only)
    bool again = false;     // a wake-up came while it was
    Post post;
    std::function<void(std::vector<T>&&, std::size_t)> drain;
  };

  // GUI thread. A drain that opens an event loop of its own (a modal dialog) lets the next
  // wake-up run under it; that one must not apply newer items before the older ones still
  // being applied, so it only tells the outer drain to go on with them once it returns.
  static void drain(State& s) {
    if (s.draining) {
      s.again = true;
      return;  // `pending` stays set: pushes meanwhile post nothing, the outer drain takes them
    }
    s.draining = true;
    for (;;) {
      std::vector<T> items;
      std::size_t dropped;
      {
        std::lock_guard lock(s.mutex);
        s.pending = false;
        s.again = false;
        if (s.closed) break;
        items.swap(s.items);
        dropped = std::exchange(s.dropped, 0);
      }
      if (!items.empty() || dropped) s.drain(std::move(items), dropped);
      std::lock_guard lock(s.mutex);
      if (!s.again || s.closed) break;
    }
    s.draining = false;
  }

  std::shared_ptr<State> state_;
};

// Tickets for requests whose results may arrive late: only the newest ticket is current.
class Latest {
 public:
  std::uint64_t next() { return ++current_; }  // a new request; earlier ones are outdated
  bool current(std::uint64_t ticket) const { return ticket == current_.load(); }

 private:
  std::atomic<std::uint64_t> current_{0};
};

}  // namespace harbix::app
