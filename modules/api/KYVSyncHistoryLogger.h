#pragma once

#include <string_view>

#include "api/PhoneObjectParser.h"
#include "platform/Export.h"

namespace conduit::inline api {

// An optional witness of what passes between conduit and phone; it overrides the reports that it cares for.
// The phone's answers are reported on the transport's thread, all else on the sync thread.
// A key is a record store's: the device data class, a colon and the phone index.
class CONDUIT_EXPORT KYVSyncHistoryLogger {
 public:
  virtual ~KYVSyncHistoryLogger() = default;

  virtual void openConnection() {}
  virtual void closeConnection() {}

  // The phone will send all its records, or has been reset; then the same at the conduit's request.
  virtual void deviceSlowSyncForDataClass(std::string_view /*deviceDataClass*/) {}
  virtual void deviceResetSyncForDataClass(std::string_view /*deviceDataClass*/) {}
  virtual void pelmSlowSyncForDataClass(std::string_view /*deviceDataClass*/) {}
  virtual void pelmResetSyncForDataClass(std::string_view /*deviceDataClass*/) {}

  // Whether parseForDeviceDataClass looks at the record it is given. One that only tells read objects from unreadable
  // ones answers no, and is given the record as read, not as the conduit joins it again: that would mean building
  // every record of a full send twice.
  virtual bool readsParsedRecords() const { return true; }
  // From the phone. `parsed` is null when the object could not be read.
  virtual void parseForDeviceDataClass(std::string_view /*deviceDataClass*/, std::string_view /*key*/,
                                       const Value& /*object*/, const Dictionary* /*parsed*/,
                                       PhoneObjectParser* /*parser*/) {}
  virtual void phoneDeleteForDeviceDataClass(std::string_view /*deviceDataClass*/, std::string_view /*key*/) {}

  // Queued for the phone.
  virtual void addedForDeviceDataClass(std::string_view /*deviceDataClass*/, std::string_view /*identifier*/,
                                       const Value& /*object*/, const Dictionary& /*record*/,
                                       PhoneObjectParser* /*parser*/) {}
  virtual void modifiedForDeviceDataClass(std::string_view /*deviceDataClass*/, std::string_view /*identifier*/,
                                          const Value& /*object*/, const Dictionary& /*record*/,
                                          PhoneObjectParser* /*parser*/) {}
  virtual void deletedForDeviceDataClass(std::string_view /*deviceDataClass*/, std::string_view /*key*/) {}

  // The phone's answers, with the record as the store has it, if it has and if the witness wants it: that record is
  // built again for each answer, at the cost of building it for the phone, so a witness that never looks at it says no.
  virtual bool wantsAnsweredRecords() const { return true; }
  virtual void acceptAddition(std::string_view /*identifier*/, std::string_view /*key*/, const Dictionary* /*parsed*/,
                              std::string_view /*deviceDataClass*/) {}
  virtual void acceptModification(std::string_view /*key*/, const Dictionary* /*parsed*/,
                                  std::string_view /*deviceDataClass*/) {}
  virtual void acceptDeletion(std::string_view /*key*/, std::string_view /*deviceDataClass*/) {}
  virtual void refuse(std::string_view /*identifier*/, const Dictionary* /*parsed*/,
                      std::string_view /*deviceDataClass*/) {}
};

}  // namespace conduit::inline api
