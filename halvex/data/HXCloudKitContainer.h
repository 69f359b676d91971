#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "halvex/data/PersistentContainer.h"

namespace halvex::data {

// Prepares the local store of a data model whose records an application keeps
// on the device, with the cloud container it belongs to recorded on its store
// description. This platform does not mirror the store to a cloud service.
//
// A plain class without a lock: the owner uses it from one place at a time,
// and viewContext() belongs to the owner's (UI) thread.
class HXCloudKitContainer {
 public:
  // A container for the data model `dataModelName` (see
  // PersistentContainer for where the model and the store are found),
  // with cloud options for `containerID` set on its first store description.
  // Throws halvex::DomainError("HXCloudKitContainer", 0, "Missing store
  // description") when the container has no store description.
  HXCloudKitContainer(const std::string& dataModelName, const std::string& containerID);
  // The same over a container the host has prepared itself.
  HXCloudKitContainer(std::shared_ptr<PersistentContainer> container,
                      const std::string& containerID);

  // Opens the first described store and applies the model. On success the
  // view context merges changes from its parent automatically; a failure is
  // rethrown unchanged and leaves that setting as it was. The caller resumes
  // exactly once, whatever the number of stores, on its own executor: the
  // opening runs on a thread of its own, so a wait for another process's lock
  // never holds that executor up. The container is not used elsewhere until
  // the caller resumes.
  boost::asio::awaitable<void> loadStores();

  ObjectContext& viewContext() { return container->viewContext(); }

  const std::shared_ptr<PersistentContainer> container;
};

}  // namespace halvex::data
