#include "backend/synchro/vobject/CodecSettings.h"

#include "backend/support/Log.h"

namespace conduit::vobject {

void SettingsTable::add(std::string key, Apply apply) { _rows.emplace_back(std::move(key), std::move(apply)); }

void SettingsTable::applyContext(const Dictionary& context) const {
  if (context.empty()) return;
  QVL_LOG("Called with context: %@", context);
  for (const auto& entry : context) {
    const auto row =
        std::find_if(_rows.begin(), _rows.end(), [&](const auto& candidate) { return candidate.first == entry.first; });
    if (row == _rows.end()) {
      QVL_LOG("KVC ignored: %@ -> %@", entry.first, entry.second);
      continue;
    }
    row->second(entry.second);
  }
}

}  // namespace conduit::vobject
