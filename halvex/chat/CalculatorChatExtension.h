#pragma once

#include <memory>
#include <string>

#include "halvex/chat/ChatMessageExtension.h"
#include "halvex/lm/CompoundingGuideResult.h"

namespace halvex {

// The attachment under a calculator answer: the answer's calculation result and
// the view that offers the compounding calculator. The result stays with the
// message; the calculator the view opens starts from its own initial values.
// Immutable.
class CalculatorChatExtension final : public ChatMessageExtension {
 public:
  // `viewProvider` must not be null.
  CalculatorChatExtension(std::string strType, CompoundingGuideResult compoundingGuideResult,
                          std::shared_ptr<const ViewProvider> viewProvider);

  const std::string& strType() const override { return strType_; }
  const CompoundingGuideResult& compoundingGuideResult() const { return compoundingGuideResult_; }
  const ViewProvider& viewProvider() const override { return *viewProvider_; }

 private:
  std::string strType_;
  CompoundingGuideResult compoundingGuideResult_;
  std::shared_ptr<const ViewProvider> viewProvider_;
};

}  // namespace halvex
