/*
 * Formats records the way the phone would store them, using the phone description found in the
 * client. The constructor builds one EntityFormatter per supported entity, all over the same
 * snapshot, and formattedRecordForRecord picks one by the record's entity name. An entity whose
 * setup threw stays in supportedEntityNames but has no formatter, so its records come back
 * unchanged.
 */
#include "backend/synchro/engine/KYVSyncFormatter.h"

#include <mutex>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/engine/JxPhone.h"
#include "backend/synchro/records/EntityFormatter.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"

namespace conduit::engine {

std::unique_ptr<KYVSyncFormatter> KYVSyncFormatter::create(TavoxClient& client,
                                                           std::shared_ptr<TavoxRecordSnapshot> snapshot) {
  // Tested before construction because the constructor asserts that a phone can be made from this
  // client; going through create turns a missing description into a null result.
  if (!JxPhone::descriptionInClient(client)) {
    QVL_LOG("no phone description archived in %@, nothing to format with", client.clientIdentifier());
    return nullptr;
  }
  return std::make_unique<KYVSyncFormatter>(client, std::move(snapshot));
}

KYVSyncFormatter::KYVSyncFormatter(TavoxClient& client, std::shared_ptr<TavoxRecordSnapshot> snapshot)
    : _snapShot(std::move(snapshot)), _client(client) {
  // The flag is shared by all instances, so the logs are registered once per process, not once per
  // client.
  static std::once_flag logsRegistered;
  std::call_once(logsRegistered, KYVRegisterLogs);
  QVL_LOG("heho %@ %@", client.clientIdentifier(), client.displayName());

  std::unique_ptr<JxPhone> phone = JxPhone::withClient(client);
  KYV_ASSERT_MESSAGE(phone, "phone");
  _entities = phone->supportedEntityNames();
  for (const std::string& entity : _entities) {
    try {
      auto formatter = std::make_shared<records::EntityFormatter>(*phone, entity);
      formatter->_setSnapShot(_snapShot);
      if (std::shared_ptr<records::KYVSyncDataClassHelper> helper = phone->canonicalHelperForEntity(entity))
        formatter->setHelper(helper);
      else
        QVL_LOG("no helper for %@", entity);
      formatter->awakeFromSynchronization();
      // Reached only when every step above succeeded, so a formatter that is half set up never
      // enters the map.
      _formatters.emplace(entity, std::move(formatter));
    } catch (const std::exception& exception) {
      // One entity's bad formatting entry leaves that entity unformatted, not the others.
      QVL_LOG("some methods are not in the bundle");
      QVL_LOG("%@", exception.what());
    }
  }
}

KYVSyncFormatter::~KYVSyncFormatter() = default;

std::optional<Dictionary> KYVSyncFormatter::formattedRecordForRecord(const Dictionary& record,
                                                                     std::string_view identifier) {
  QVL_LOG("ask to format %@\n%@", identifier, record);
  const auto found = _formatters.find(record[TavoxRecordEntityNameKey].textValue());
  if (found == _formatters.end()) {
    QVL_LOG("no formatter!!");
    return record;
  }
  // Formatting works in place, so it gets a copy and not the caller's record.
  Dictionary copy = record;
  std::optional<Dictionary> result;
  try {
    // False leaves result empty, which is how a rejected record differs from one whose formatting
    // threw.
    if (found->second->formatRecordInPlace(copy)) result = std::move(copy);
  } catch (const std::exception& exception) {
    // What the formatting did before it raised stays in the answer: the copy as far as it got.
    QVL_LOG("exception %@", exception.what());
    result = std::move(copy);
  }
  QVL_LOG("result is\n%@", result ? Value(*result) : Value());
  return result;
}

}  // namespace conduit::engine
