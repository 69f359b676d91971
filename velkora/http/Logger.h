#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velkora::http {

// The framework's diagnostic logger: one line per message, "[ LEVEL ] label: message",
// to standard error unless a sink is set. Only unexpected events are logged (a handler
// failure answered with 500, an accept failure); a client going away is not.
//
// Thread safety: log() may be called from any thread; setSink()/setLevel() are for
// configuration before the application serves.
class Logger {
 public:
  enum class Level { trace, debug, info, notice, warning, error, critical };
  using Sink = std::function<void(Level, const std::string& label, const std::string& message)>;

  // The label the framework gives an application's logger.
  static constexpr std::string_view defaultApplicationLabel = "velkora.http.application";

  explicit Logger(std::string label = std::string(defaultApplicationLabel));

  const std::string& label() const { return label_; }
  Level level() const { return level_; }
  void setLevel(Level level) { level_ = level; }
  void setSink(Sink sink) { sink_ = std::make_shared<Sink>(std::move(sink)); }

  void log(Level level, const std::string& message) const;

 private:
  std::string label_;
  Level level_ = Level::info;
  std::shared_ptr<Sink> sink_;
};

std::string_view levelName(Logger::Level level);

}  // namespace velkora::http
