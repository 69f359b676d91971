#include "halvex/data/HXCloudKitContainer.h"

#include "halvex/core/DomainError.h"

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
  // Only the first store's completion counts; a container with more stores is
  // not this component's design, and its caller must not be resumed twice.
  bool completed = false;
  std::exception_ptr failure;
  container->loadPersistentStores([&](const PersistentStoreDescription&, std::exception_ptr error) {
    if (completed) return;
    completed = true;
    failure = error;
  });
  if (failure) std::rethrow_exception(failure);
  viewContext().setAutomaticallyMergesChangesFromParent(true);
  co_return;
}

}  // namespace halvex::data
