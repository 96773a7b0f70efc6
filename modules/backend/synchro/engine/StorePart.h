#pragma once

#include <optional>
#include <string>

#include "backend/synchro/engine/DeviceSideDriver.h"
#include "backend/synchro/engine/RecordStoreFile.h"
#include "backend/synchro/engine/RecordStoreManager.h"
#include "platform/Names.h"

namespace conduit::engine {

class KYVSyncDataClassStore;

// What every part of a record store works with: the store that owns it, the store's file and the driver, which all
// outlive it, and the file's list of the deletions it schedules for the phone.
class StorePart {
 public:
  StorePart(const StorePart&) = delete;
  StorePart& operator=(const StorePart&) = delete;

 protected:
  StorePart(KYVSyncDataClassStore& store, RecordStoreFile& file, DeviceSideDriver& driver);
  ~StorePart() = default;

  RecordStoreManager& dataClassManager() const;
  KYVSyncHistoryLogger* historyLogger() const;

  KYVSyncDataClassStore& _store;
  RecordStoreFile& _file;
  DeviceSideDriver& _driver;
  const std::string _dataClassName;
  // The file's, which keeps it from one sync to the next.
  std::optional<NameSet>& _scheduledDelete;
};

}  // namespace conduit::engine
