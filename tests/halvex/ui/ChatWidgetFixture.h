#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "halvex/chat/ChatViewModel.h"
#include "tests/support/chat/ChatTestLoop.h"
#include "tests/support/chat/ScriptedChatServiceProvider.h"

namespace halvex::testing {

// A chat view model over a scripted back end, both driven by the test.
class ChatWidgetFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    provider->release();
    loop.pump();
  }

  std::shared_ptr<ChatViewModel> makeModel(ChatConfiguration configuration) {
    return ChatViewModel::create(provider, configuration, loop.main, loop.io.get_executor());
  }

  // Runs the back end, the main executor and Qt's pending events.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      loop.pump();
      QApplication::processEvents();
    }
  }

  ChatTestLoop loop;
  std::shared_ptr<ScriptedChatServiceProvider> provider =
      std::make_shared<ScriptedChatServiceProvider>();
};

}  // namespace halvex::testing
