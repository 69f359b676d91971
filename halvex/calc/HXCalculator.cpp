/*
 * Gives each calculator a random identifier and routes both connect methods through the virtual
 * setters, so a subclass overriding a setter also handles connections.
 */
#include "halvex/calc/HXCalculator.h"

#include "halvex/core/Uuid.h"

namespace halvex {

HXCalculator::HXCalculator(std::string title, std::string systemImage)
    : id_(Uuid::random().uuidString()),
      title_(std::move(title)),
      systemImage_(std::move(systemImage)) {}

void HXCalculator::connectKeyboard(std::shared_ptr<HXKeyboard> keyboard) {
  setKeyboard(std::move(keyboard));
}

void HXCalculator::connectDislay(std::shared_ptr<HXDisplay> display) {
  setDisplay(std::move(display));
}

}  // namespace halvex
