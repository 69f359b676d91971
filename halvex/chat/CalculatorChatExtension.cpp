/*
 * Builds the attachment from its parts, rejecting a missing view provider.
 */
#include "halvex/chat/CalculatorChatExtension.h"

#include <stdexcept>

namespace halvex {

CalculatorChatExtension::CalculatorChatExtension(std::string strType,
                                                 CompoundingGuideResult compoundingGuideResult,
                                                 std::shared_ptr<const ViewProvider> viewProvider)
    : strType_(std::move(strType)),
      compoundingGuideResult_(compoundingGuideResult),
      viewProvider_(std::move(viewProvider)) {
  // Tests the member because the parameter was already moved from; viewProvider() relies on this
  // when it dereferences.
  if (!viewProvider_) throw std::invalid_argument("CalculatorChatExtension needs a view provider");
}

}  // namespace halvex
