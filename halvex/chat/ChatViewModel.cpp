#include "halvex/chat/ChatViewModel.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <iostream>
#include <mutex>

#include "halvex/core/ErrorDescription.h"

namespace halvex {

namespace {

std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }

// Plain functions rather than capturing lambdas: the coroutine frames keep
// their own copies of the arguments.
boost::asio::awaitable<bool> sendTo(std::shared_ptr<ChatServiceProvider> provider,
                                    std::shared_ptr<const ChatMessage> message) {
  co_return co_await provider->sendMessage(std::move(message));
}

boost::asio::awaitable<bool> stopOn(std::shared_ptr<ChatServiceProvider> provider) {
  co_return co_await provider->stopWaitingSessionresponse();
}

}  // namespace

// The link between the view model and its observing task. The task holds the view
// model only weakly: a strong hold would close a cycle through the provider and its
// stream, keeping the chat alive for as long as the provider never finishes it.
struct ChatViewModel::Observation {
  std::mutex mutex;
  std::shared_ptr<ChatEventStream> stream;
  bool stopped = false;

  // False when the view model is already gone (the stream is then finished).
  bool attach(const std::shared_ptr<ChatEventStream>& eventStream) {
    std::lock_guard lock(mutex);
    if (stopped) {
      eventStream->finish();
      return false;
    }
    stream = eventStream;
    return true;
  }

  bool isStopped() {
    std::lock_guard lock(mutex);
    return stopped;
  }

  void stop() {
    std::shared_ptr<ChatEventStream> current;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      current = std::move(stream);
    }
    if (current) current->finish();
  }
};

boost::asio::awaitable<void> ChatViewModel::observeEvents(
    std::weak_ptr<ChatViewModel> viewModel, std::shared_ptr<ChatServiceProvider> provider,
    std::shared_ptr<Observation> observation, MainExecutor& mainExecutor) {
  std::shared_ptr<ChatEventStream> stream = co_await provider->eventStream();
  if (!observation->attach(stream)) co_return;
  while (std::optional<ChatEvent> event = co_await stream->next()) {
    // Events still queued when the view model went away are dropped with it.
    if (observation->isStopped()) co_return;
    // The main executor runs posted work in order, so events are applied in stream order.
    mainExecutor.post([viewModel, event = std::move(*event)] {
      if (auto model = viewModel.lock()) model->handle(event);
    });
  }
}

std::shared_ptr<ChatViewModel> ChatViewModel::create(std::shared_ptr<ChatServiceProvider> provider,
                                                     ChatConfiguration configuration,
                                                     MainExecutor& mainExecutor,
                                                     boost::asio::any_io_executor ioExecutor,
                                                     std::ostream& console) {
  std::shared_ptr<ChatViewModel> model(new ChatViewModel(
      std::move(provider), configuration, mainExecutor, std::move(ioExecutor), console));
  model->startObserving();
  return model;
}

ChatViewModel::ChatViewModel(std::shared_ptr<ChatServiceProvider> provider,
                             ChatConfiguration configuration, MainExecutor& mainExecutor,
                             boost::asio::any_io_executor ioExecutor, std::ostream& console)
    : provider_(std::move(provider)),
      configuration_(configuration),
      mainExecutor_(mainExecutor),
      ioExecutor_(std::move(ioExecutor)),
      console_(console) {}

ChatViewModel::~ChatViewModel() {
  if (chatEventObservingTask_) chatEventObservingTask_->stop();
}

void ChatViewModel::startObserving() {
  chatEventObservingTask_ = std::make_shared<Observation>();
  boost::asio::co_spawn(
      ioExecutor_,
      observeEvents(weak_from_this(), provider_, chatEventObservingTask_, mainExecutor_),
      [](std::exception_ptr error) {
        if (error) std::cerr << "Chat event stream failed: " << errorDescription(error) << '\n';
      });
}

void ChatViewModel::send(ChatMessage message) {
  auto handedOver = std::make_shared<const ChatMessage>(message);
  append(std::move(message));
  const std::uint64_t endingsAtSend = waitEndings_;
  boost::asio::co_spawn(
      ioExecutor_, sendTo(provider_, std::move(handedOver)),
      [self = shared_from_this(), endingsAtSend](std::exception_ptr error, bool /*accepted*/) {
        self->mainExecutor_.post([self, error, endingsAtSend] {
          if (error) {
            self->console_ << "Error while sending a chat message: " << errorDescription(error)
                           << std::endl;
            return;
          }
          // An answer that came back before the provider did has
          // already ended this wait; waiting now would keep the chat
          // waiting for an answer that never comes.
          if (!self->configuration_.canSendMessageBeforeReceivingResponse &&
              self->waitEndings_ == endingsAtSend) {
            self->setSessionState(ChatSessionState::waitingForResponse);
          }
        });
      });
}

void ChatViewModel::handle(const ChatEvent& event) {
  // The turn of a message cleared away (a new topic) still ends, so that the
  // chat stops waiting, but what it says belongs to the old conversation.
  const bool shown = !event.inReplyTo() || holds(*event.inReplyTo());
  std::visit(
      [this, shown](const auto& value) {
        using Kind = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Kind, ChatEvent::OnReceiveMessage>) {
          auto message = std::dynamic_pointer_cast<const ChatMessage>(value.message);
          if (!message) return;
          endWaitingForEvent();
          if (shown) append(*message);
        } else if constexpr (std::is_same_v<Kind, ChatEvent::OnError>) {
          endWaitingForEvent();
          if (shown) append(ChatMessage(errorDescription(value.error), false, now()));
        } else {
          endWaitingForEvent();
          if (shown) append(ChatMessage("Response cancelled.", false, now()));
        }
      },
      event.value());
}

bool ChatViewModel::holds(const Uuid& id) const {
  // The message answered is nearly always among the last.
  return std::any_of(messages_.rbegin(), messages_.rend(),
                     [&id](const ChatMessage& message) { return message.id() == id; });
}

void ChatViewModel::clearChat() {
  if (!configuration_.canSendMessageBeforeReceivingResponse) stopResponse();
  messages_.clear();
  messagesChanged_();
}

void ChatViewModel::stopResponse() {
  boost::asio::co_spawn(ioExecutor_, stopOn(provider_),
                        [self = shared_from_this()](std::exception_ptr error, bool /*stopped*/) {
                          if (!error) return;
                          self->mainExecutor_.post([console = &self->console_, error] {
                            *console << "Error:" << errorDescription(error) << std::endl;
                          });
                        });
}

boost::signals2::connection ChatViewModel::onMessagesChanged(std::function<void()> observer) {
  return messagesChanged_.connect(std::move(observer));
}

boost::signals2::connection ChatViewModel::onSessionStateChanged(std::function<void()> observer) {
  return sessionStateChanged_.connect(std::move(observer));
}

void ChatViewModel::append(ChatMessage message) {
  messages_.push_back(std::move(message));
  messagesChanged_();
}

void ChatViewModel::setSessionState(ChatSessionState state) {
  sessionState_ = state;
  sessionStateChanged_();
}

void ChatViewModel::endWaitingForEvent() {
  ++waitEndings_;
  if (!configuration_.canSendMessageBeforeReceivingResponse)
    setSessionState(ChatSessionState::idle);
}

}  // namespace halvex
