#pragma once

#include <cstdint>
#include <string_view>

#include "backend/synchro/engine/DeviceSideDriver.h"

namespace conduit::engine {

class SyncConduitManager;

// The session driver as the device side sees it: the device manager, the transport proxy and the record stores ask
// it only what DeviceSideDriver names, so that they can be built and tested with a driver of their own.
// Called on the threads DeviceSideDriver names.
class ConduitManagerDeviceSide final : public DeviceSideDriver {
 public:
  // The driver outlives it.
  explicit ConduitManagerDeviceSide(SyncConduitManager& driver) : _driver(driver) {}

  context::PhoneDescription& phone() override;
  KYVSyncHistoryLogger* historyLogger() const override;
  void markDirtyForNextSync() override;
  void setTavoxStatus(std::string_view status) override;
  void notifyUI(std::string_view phase, std::string_view dataClass, float progress, std::string_view progressType,
                bool doingReset) override;
  void setActivityToPushingToPhonePhase() override;
  void phoneAcceptedAdditions(std::int32_t added, std::int32_t toAdd, std::int32_t modified, std::int32_t toModify,
                              std::int32_t deleted, std::int32_t toDelete, std::string_view standardDataClass,
                              std::string_view deviceDataClass) override;
  void _ping() override;
  double _pong() override;
  void _pongForReading() override;
  void _pongForWriting() override;
  void _addResetTime(double seconds) override;
  void _addNumRecordRead(std::int32_t count) override;
  void _addNumRecordWritten(std::int32_t count) override;

 private:
  SyncConduitManager& _driver;
};

}  // namespace conduit::engine
