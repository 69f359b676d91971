#pragma once

#include <memory>
#include <string>

#include "halvex/chat/ViewProvider.h"

namespace halvex {

// An attachment shown under a chat message. Immutable once made, so shared
// freely between copies of a message and across threads.
class ChatMessageExtension {
 public:
  virtual ~ChatMessageExtension() = default;

  // Names the kind of attachment (for a back end's own attachments, the back
  // end's name).
  virtual const std::string& strType() const = 0;
  // Builds the attachment's view; never null.
  virtual const ViewProvider& viewProvider() const = 0;
};

}  // namespace halvex
