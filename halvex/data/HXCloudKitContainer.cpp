#include "halvex/data/HXCloudKitContainer.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <thread>

#include "halvex/core/DomainError.h"
#include "halvex/net/Completion.h"

namespace halvex::data {

HXCloudKitContainer::HXCloudKitContainer(const std::string& dataModelName,
                                         const std::string& containerID)
    : HXCloudKitContainer(std::make_shared<PersistentContainer>(dataModelName), containerID) {}

HXCloudKitContainer::HXCloudKitContainer(std::shared_ptr<PersistentContainer> container,
                                         const std::string& containerID)
    : container(std::move(container)) {
  auto& descriptions = this->container->persistentStoreDescriptions();
  if (descriptions.empty()) {
    throw DomainError("HXCloudKitContainer", 0, "Missing store description");
  }
  descriptions.front().cloudKitContainerOptions = CloudKitContainerOptions{containerID};
}

boost::asio::awaitable<void> HXCloudKitContainer::loadStores() {
  auto executor = co_await boost::asio::this_coro::executor;
  // Opening a store may wait seconds for another process's lock: that wait
  // happens on a thread of its own, and the caller resumes on its executor.
  // A named initiation: g++ 12 mishandles lambda temporaries inside co_await.
  auto initiation = [executor, container = container](auto handler) {
    auto done = std::make_shared<net::Completion<std::exception_ptr>>(std::move(handler), executor);
    std::thread([done, container] {
      // Only the first store's completion counts; a container with more stores
      // is not this component's design, and its caller must not be resumed twice.
      bool completed = false;
      std::exception_ptr failure;
      container->loadPersistentStores(
          [&](const PersistentStoreDescription&, std::exception_ptr error) {
            if (completed) return;
            completed = true;
            failure = error;
          });
      done->post(failure);
    }).detach();
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                       void(std::exception_ptr)>(std::move(initiation),
                                                                 boost::asio::use_awaitable);
  viewContext().setAutomaticallyMergesChangesFromParent(true);
}

}  // namespace halvex::data
