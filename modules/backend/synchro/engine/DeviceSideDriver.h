#pragma once

#include <cstdint>
#include <string_view>

#include "api/KYVSyncHistoryLogger.h"
#include "backend/synchro/context/PhoneDescription.h"

namespace conduit::engine {

// What the device manager, the transport proxy and the record stores ask of the session driver that runs them: the
// phone, the history logger, the user interface's progress and the timing of reads, writes and resets.
// Called on the sync thread; markDirtyForNextSync, phoneAcceptedAdditions and historyLogger also on the thread on
// which the transport reports the phone's answers, while the sync thread waits for that transport.
class DeviceSideDriver {
 public:
  virtual ~DeviceSideDriver() = default;

  virtual context::PhoneDescription& phone() = 0;
  // Null when the host set none.
  virtual KYVSyncHistoryLogger* historyLogger() const = 0;

  // The phone holds changes that the engine has not committed yet.
  virtual void markDirtyForNextSync() = 0;
  virtual void setTavoxStatus(std::string_view status) = 0;
  // One progress notification for a standard data class; `progressType` names how `progress` counts.
  virtual void notifyUI(std::string_view phase, std::string_view dataClass, float progress,
                        std::string_view progressType, bool doingReset) = 0;
  // Called before a store sends its first change of the sync; the driver announces the upload once.
  virtual void setActivityToPushingToPhonePhase() = 0;
  // What the phone accepted of what a store sent it so far in this sync.
  virtual void phoneAcceptedAdditions(std::int32_t added, std::int32_t toAdd, std::int32_t modified,
                                      std::int32_t toModify, std::int32_t deleted, std::int32_t toDelete,
                                      std::string_view standardDataClass, std::string_view deviceDataClass) = 0;

  // Timing marks: a ping starts one, a pong ends the newest and answers its seconds.
  virtual void _ping() = 0;
  virtual double _pong() = 0;
  virtual void _pongForReading() = 0;
  virtual void _pongForWriting() = 0;
  virtual void _addResetTime(double seconds) = 0;
  virtual void _addNumRecordRead(std::int32_t count) = 0;
  virtual void _addNumRecordWritten(std::int32_t count) = 0;
};

}  // namespace conduit::engine
