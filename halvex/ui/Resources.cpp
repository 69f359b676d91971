#include "halvex/ui/Resources.h"

#include <QFile>

// Q_INIT_RESOURCE must be used outside any namespace. Resources compiled
// into a static library are linked only when something refers to them; this
// function does.
static void initHalvexResources() { Q_INIT_RESOURCE(halvex); }

namespace halvex {

void ensureHalvexResources() {
  static const bool done = (initHalvexResources(), true);
  (void)done;
}

QIcon systemImage(const QString& name) {
  ensureHalvexResources();
  const QString path = ":/halvex/icons/" + name + ".svg";
  return QFile::exists(path) ? QIcon(path) : QIcon();
}

}  // namespace halvex
