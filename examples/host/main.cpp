// A host at its smallest: before its first sync it enters the conduit's classes, and it finds the names that other
// plug-ins rely on. It includes every header that a host calls, so that it also shows the installed tree complete.
// It answers 0 when all is there, and names what is missing otherwise.
#include <iostream>
#include <string>

#include "backend/support/Crash.h"
#include "backend/support/ErrorDomains.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/context/SyncSettings.h"
#include "backend/synchro/dataclasses/DataClasses.h"
#include "backend/synchro/engine/EngineClasses.h"
#include "backend/synchro/engine/KYVSyncFormatter.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "backend/synchro/records/filters/CalendarFilters.h"
#include "backend/synchro/records/filters/RecordFilterClasses.h"
#include "platform/PropertyList.h"

namespace {

int failures = 0;

void check(bool holds, std::string_view what) {
  if (holds) return;
  std::cerr << "conduit_host: " << what << "\n";
  ++failures;
}

}  // namespace

int main() {
  using namespace conduit;
  KYVRegisterLogs();
  engine::PhoneClasses& classes = engine::PhoneClasses::shared();
  dataclasses::enterDataClasses(classes);
  engine::enterCodecParsers();
  check(classes.manager("ContactManager") && classes.manager("CalendarManager"), "no data-class managers");
  check(classes.parser("VCardParser") && classes.parser("VCalParser"), "no parsers");
  check(!records::recordFilterClasses().empty(), "no record filters");

  check(std::string(KYVSyncErrorDomain) == "KYVSyncErrorDomain", "wrong sync error domain");
  check(std::string(KYVServiceErrorDomain) == "KYVServiceErrorDomain", "wrong service error domain");
  check(std::string(KYVLOG) == "KYV", "wrong log name");
  check(vtlFormatLogDomain("com.example.", "sync") == "com.example.sync", "log domains not joined");
  check(vtlSimplifyFileName("/src/engine/KYVSyncDataClassStore.cpp") == "DataClassStore", "file name not simplified");

  Error error;
  const Dictionary settings{{"AnchorDate", "2027-01-15"}, {"SyncAlarms", true}};
  const Value read = readPropertyList(writePropertyList(settings, error), error);
  check(!error && read == Value(settings), "settings do not survive a property list");
  return failures == 0 ? 0 : 1;
}
