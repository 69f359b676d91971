#pragma once

#include <functional>

#include "halvex/core/Uuid.h"

class QWidget;

namespace velkora::app {

// One settings panel of the settings window: its identity in the list and how to
// build its content. `view` makes a new widget under `parent` (owned by it); the
// window calls it once per panel.
struct ConfigView {
  halvex::Uuid id;
  std::function<QWidget*(QWidget* parent)> view;
};

}  // namespace velkora::app
