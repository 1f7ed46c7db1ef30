#ifndef QUORVANE_PLATFORM_SVCMANAGER_SERVICE_REGISTRY_H_
#define QUORVANE_PLATFORM_SVCMANAGER_SERVICE_REGISTRY_H_

#include <string>
#include <vector>

namespace Quorvane {
namespace platform {

// What an installed service is: its name (also its display name) and the
// program that runs it. The service is own-process, started on demand.
struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string binaryPath;  // absolute path of the program, unquoted
  // "NAME=value" entries the service starts with on top of the service
  // manager's own environment.
  std::vector<std::string> environment;
};

// The machine's record of installed services: one systemd-style unit file
// "<name>.service" per service in one directory (by default
// "services/" under the run-time root). Installing writes the record,
// removing deletes it; nothing else reads or changes it on its own.
//
// Every call sets errno on failure. Not thread-safe; the launcher uses one
// object from its main thread.
class ServiceRegistry {
 public:
  explicit ServiceRegistry(std::string directory);

  // varRoot() followed by "services/".
  static std::string defaultDirectory();

  // Opens the registry for changes: creates the directory when missing
  // and checks that it is a writable directory.
  bool open();

  // Opens the registry to remove a record: as open(), except that a
  // missing directory is not created but taken as a registry without
  // records.
  bool openForRemoval();

  // Records a new service. Fails (EEXIST) when one of that name is
  // recorded already, and (EINVAL) for a name that is not a plain word, or
  // a path, display name or environment entry that systemd would not take
  // from the record. The record appears whole or not at all.
  bool createService(const ServiceConfig& config);

  // True when a service of that name is recorded (the record may be
  // something that cannot be removed).
  bool openService(const std::string& name);

  // Removes the record of the service.
  bool deleteService(const std::string& name);

  // Where the record of name lives.
  std::string recordPath(const std::string& name) const;

  // The record text for config, as createService writes it.
  static std::string unitText(const ServiceConfig& config);

  // A service name is letters, digits, '_', '-' and '.', not starting
  // with '.', at most 255 characters.
  static bool validName(const std::string& name);

 private:
  // The directory is there and writable; with missing_ok its absence
  // counts as well.
  bool usableDirectory(bool missing_ok) const;

  std::string directory_;  // ends with "/"
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_SVCMANAGER_SERVICE_REGISTRY_H_
