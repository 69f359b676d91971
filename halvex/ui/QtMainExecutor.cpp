/*
 * Queues work to the context's event loop, so even a post from that thread returns before the work
 * runs.
 */
#include "halvex/ui/QtMainExecutor.h"

#include <QMetaObject>

namespace halvex {

void QtMainExecutor::post(std::function<void()> work) {
  QObject* context = context_.data();
  if (context == nullptr) return;
  QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

}  // namespace halvex
