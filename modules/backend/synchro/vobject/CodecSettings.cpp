#include "backend/synchro/vobject/CodecSettings.h"

#include "backend/support/Log.h"

namespace conduit::vobject {

void SettingsTable::add(std::string key, Apply apply) { _rows.emplace_back(std::move(key), std::move(apply)); }

void SettingsTable::applyContext(const Dictionary& context) const {
  if (context.empty()) return;
  QVL_LOG("Called with context: %@", context);
  for (const auto& [key, value] : context) {
    const auto row =
        std::find_if(_rows.begin(), _rows.end(), [&](const auto& candidate) { return candidate.first == key; });
    if (row == _rows.end()) {
      QVL_LOG("KVC ignored: %@ -> %@", key, value);
      continue;
    }
    row->second(value);
  }
}

}  // namespace conduit::vobject
