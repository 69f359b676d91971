#pragma once

#include <QObject>
#include <QPointer>

#include "halvex/core/MainExecutor.h"

namespace halvex {

// The MainExecutor of a Qt program: posted work runs on the thread of
// `context` (the UI thread for the application object) as a queued call.
// Work posted after `context` is destroyed is dropped.
class QtMainExecutor final : public MainExecutor {
 public:
  explicit QtMainExecutor(QObject* context) : context_(context) {}

  void post(std::function<void()> work) override;

 private:
  QPointer<QObject> context_;
};

}  // namespace halvex
