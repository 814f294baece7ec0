#pragma once
// The state ball of a session's row in the session tree (icons yellowball, greenball, redball).

namespace harbix::workspace {

enum class Ball { yellow, green, red };

}  // namespace harbix::workspace
