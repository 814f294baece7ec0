#pragma once
// The progress gauge shown beside a host in the session tree. The session object writes
// percentages into it from whatever thread transfers; the window that implements it posts
// the change to the GUI thread.

namespace harbix::ssh {

class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual void SetValue(int percent) = 0;  // 0..100, called on a transfer thread
};

}  // namespace harbix::ssh
