#include "platform/Localization.h"

#include <mutex>

namespace conduit::inline platform {
namespace {

struct StringTables {
  std::mutex mutex;
  NameMap<Dictionary> tables;
};

StringTables& stringTables() {
  static StringTables tables;
  return tables;
}

}  // namespace

std::string localizedString(std::string_view english, std::string_view table) {
  StringTables& tables = stringTables();
  const std::lock_guard lock(tables.mutex);
  if (const Dictionary* translations = lookUp(tables.tables, table)) {
    if (const std::string* translated = (*translations)[english].text()) return *translated;
  }
  return std::string(english);
}

void installStringTable(std::string_view table, Dictionary translations) {
  StringTables& tables = stringTables();
  const std::lock_guard lock(tables.mutex);
  tables.tables.insert_or_assign(std::string(table), std::move(translations));
}

}  // namespace conduit::inline platform
