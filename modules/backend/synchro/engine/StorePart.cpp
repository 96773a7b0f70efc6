/*
 * Binds a part of a record store to its store, file and driver.
 */
#include "backend/synchro/engine/StorePart.h"

#include "backend/synchro/engine/KYVSyncDataClassStore.h"

namespace conduit::engine {

// The name is copied, but the scheduled deletions stay a reference into the file.
StorePart::StorePart(KYVSyncDataClassStore& store, RecordStoreFile& file, DeviceSideDriver& driver)
    : _store(store),
      _file(file),
      _driver(driver),
      _dataClassName(file.dataClassName()),
      _scheduledDelete(file.scheduledDeletions()) {}

RecordStoreManager& StorePart::dataClassManager() const { return _store.dataClassManager(); }

KYVSyncHistoryLogger* StorePart::historyLogger() const { return _driver.historyLogger(); }

}  // namespace conduit::engine
