#pragma once

#include <memory>
#include <string_view>

#include "api/TavoxClient.h"
#include "api/TavoxFormatting.h"
#include "api/TavoxRecordSnapshot.h"
#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::records {
class EntityFormatter;
}

namespace conduit::engine {

// Tells the engine how the phone would store a record, without the phone: it reads the phone description that the
// conduit archived in the client's storage and formats each record with the entity's formatter. An entity whose
// formatting cannot be set up is left unformatted. The engine makes it over one snapshot, which its formatting reads
// for its whole life.
// Used by one thread at a time.
class CONDUIT_EXPORT KYVSyncFormatter : public TavoxFormatting {
 public:
  // Null, after logging, when the client's storage holds no phone description.
  static std::unique_ptr<KYVSyncFormatter> create(TavoxClient& client, std::shared_ptr<TavoxRecordSnapshot> snapshot);
  ~KYVSyncFormatter() override;

  Names supportedEntityNames() const override { return _entities; }
  // The record as the phone would hold it; the record unchanged for an entity without formatter; nothing when the
  // phone would reject it.
  std::optional<Dictionary> formattedRecordForRecord(const Dictionary& record, std::string_view identifier) override;

  KYVSyncFormatter(TavoxClient& client, std::shared_ptr<TavoxRecordSnapshot> snapshot);

 private:
  std::shared_ptr<TavoxRecordSnapshot> _snapShot;
  TavoxClient& _client;
  NameMap<std::shared_ptr<records::EntityFormatter>> _formatters;
  Names _entities;
};

}  // namespace conduit::engine
