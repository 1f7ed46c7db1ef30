// catalogKeeper: the catalog keeper process.

#include "keepers/catalog_keeper.h"
#include "platform/termination.h"
#include "procshared/startup/process_startup.h"

int main(int argc, char** argv) {
  (void)argv;
  return Quorvane::runServerProcess("catalogKeeper", argc, [] {
    // The memory file is registered for removal only when this keeper owns it, so a second
    // instance leaves a live keeper's cache alone.
    Quorvane::CatalogKeeper keeper;
    if (keeper.server().cache().isOwner()) {
      Quorvane::platform::removeOnTermination(keeper.server().cache().memoryPath());
    }
    keeper.run();
  });
}
