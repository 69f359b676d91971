#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "halvex/calc/HXDisplay.h"
#include "halvex/calc/HXKeyboard.h"

namespace halvex {

// A calculator as a host lists and shows it: one keyboard and one display
// under an identifier, a title and an image name. Identity is the identifier
// text, made from a fresh UUID at construction and never changed; two
// calculators are equal exactly when their identifiers are.
//
// Keyboard and display are shared with whoever else holds them. Not
// thread-safe: used from the host's user-interface thread.
class HXCalculator {
 public:
  HXCalculator(std::string title, std::string systemImage);
  virtual ~HXCalculator() = default;

  HXCalculator(const HXCalculator&) = delete;
  HXCalculator& operator=(const HXCalculator&) = delete;

  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }
  const std::string& systemImage() const { return systemImage_; }

  // None until connected.
  virtual std::shared_ptr<HXKeyboard> keyboard() const { return keyboard_; }
  virtual void setKeyboard(std::shared_ptr<HXKeyboard> keyboard) {
    keyboard_ = std::move(keyboard);
  }
  virtual std::shared_ptr<HXDisplay> display() const { return display_; }
  virtual void setDisplay(std::shared_ptr<HXDisplay> display) { display_ = std::move(display); }

  // Replace whatever keyboard or display was connected before.
  virtual void connectKeyboard(std::shared_ptr<HXKeyboard> keyboard);
  virtual void connectDislay(std::shared_ptr<HXDisplay> display);

  friend bool operator==(const HXCalculator& a, const HXCalculator& b) { return a.id_ == b.id_; }

 private:
  std::string id_;
  std::shared_ptr<HXKeyboard> keyboard_;
  std::shared_ptr<HXDisplay> display_;
  std::string title_;
  std::string systemImage_;
};

}  // namespace halvex

template <>
struct std::hash<halvex::HXCalculator> {
  std::size_t operator()(const halvex::HXCalculator& calculator) const noexcept {
    return std::hash<std::string>{}(calculator.id());
  }
};
