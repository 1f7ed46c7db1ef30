/*
 * Wraps the spool store in four calls on plain strings. Each call builds a DataRetainer for the
 * given path and carries id and text in a DataContainer; a negative result from the store marks a
 * failure in put, get and update.
 */
#include "procshared/spooltext/spool_text.h"

#include "core/spool/data_retainer.h"
#include "platform/log.h"

namespace Quorvane {

std::string putSpoolData(const std::string& text, const std::string& spool_path) {
  DataRetainer store(spool_path);
  DataContainer container(DataRetainer::Id(), text);
  if (store.put(container) < 0) {
    platform::errLine("put failed");
    return "";
  }
  // The container was made with a default id, so the id is read back only after put() has
  // succeeded.
  return container.getId().toString();
}

std::string getSpoolData(const std::string& spool_id, const std::string& spool_path) {
  DataRetainer store(spool_path);
  DataContainer container{DataRetainer::Id(spool_id)};
  if (store.get(container) < 0) {
    platform::errLine("get failed");
    return "";
  }
  return container.getData();
}

int updateSpoolData(const std::string& spool_id, const std::string& text,
                    const std::string& spool_path) {
  DataRetainer store(spool_path);
  DataContainer container(DataRetainer::Id(spool_id), text);
  int result = store.update(container);
  if (result < 0) platform::errLine("update failed");
  return result;
}

bool removeSpoolData(const std::string& spool_id, const std::string& spool_path) {
  DataRetainer store(spool_path);
  // Only a result of 0 counts as removed.
  return store.del(DataRetainer::Id(spool_id)) == 0;
}

}  // namespace Quorvane
