#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace velkora::testing {

// Builds ConverseStream frames laid out as the service sends them: the three
// string headers in its order and a "p" padding member of varying length in every
// event payload. One writer per stream (the padding length cycles).
class FakeEventFrames {
 public:
  std::string event(std::string_view type, boost::json::object payload);
  std::string exception(std::string_view name, std::string_view message);
  std::string genericError(std::string_view code, std::string_view message);
  std::string messageStart();
  std::string delta(std::string_view text, int index = 0);
  std::string blockStop(int index = 0);
  std::string messageStop(std::string_view reason = "end_turn");
  std::string metadata(std::size_t outputPieces);

 private:
  std::size_t count_ = 0;
};

}  // namespace velkora::testing
