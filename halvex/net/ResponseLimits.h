#pragma once

#include <cstddef>

namespace halvex::net {

// Bounds on what a server may make either engine hold, so that a misbehaving peer
// cannot exhaust the process or keep a request waiting for ever.

// A whole answer's body, which is held in memory.
constexpr std::size_t kMaxWholeBody = 64 * 1024 * 1024;
// Interim (1xx) answers before the final one: a server may report progress now and
// then, but not without end.
constexpr int kMaxInterimAnswers = 32;
// One head (status line and fields).
constexpr std::size_t kMaxHead = 64 * 1024;
// All heads of one exchange together, interim ones included.
constexpr std::size_t kMaxHeadBytes = 300 * 1024;

}  // namespace halvex::net
