#pragma once

#include <QIcon>
#include <QString>

namespace halvex {

// Makes the library's Qt resources (":/halvex/...") available; cheap after
// the first call. Thread-safe.
void ensureHalvexResources();

// The library's own icon for an image name such as "calculator" or "chart"
// (":/halvex/icons/<name>.svg"); a null icon for names it does not have.
QIcon systemImage(const QString& name);

}  // namespace halvex
