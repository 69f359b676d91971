#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <string>

#include "halvex/chat/ChatMessageExtension.h"
#include "halvex/chat/ChatViewModel.h"
#include "halvex/ui/WidgetViewProvider.h"
#include "tests/support/chat/ChatTestLoop.h"
#include "tests/support/chat/ScriptedChatServiceProvider.h"

namespace halvex::testing {

// An attachment whose view is a plain widget of a fixed size, named after it;
// counts its builds.
class NamedAttachment final : public ChatMessageExtension, public WidgetViewProvider {
 public:
  explicit NamedAttachment(std::string name, QSize size = QSize(40, 30))
      : name_(std::move(name)), size_(size) {}
  const std::string& strType() const override { return name_; }
  const ViewProvider& viewProvider() const override { return *this; }
  QWidget* view() const override {
    ++builds;
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromStdString(name_));
    widget->setFixedSize(size_);
    return widget;
  }
  mutable int builds = 0;

 private:
  std::string name_;
  QSize size_;
};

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
