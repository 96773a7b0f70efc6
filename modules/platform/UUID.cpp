#include "platform/UUID.h"

#include <uuid/uuid.h>

#include <mutex>
#include <random>

namespace conduit::inline platform {
namespace {

struct SeededUUIDs {
  std::mutex lock;
  std::optional<std::mt19937_64> random;
};

SeededUUIDs& seeded() {
  static SeededUUIDs instance;
  return instance;
}

// Fills the UUID from the seeded generator when there is one, marked as a random (version 4) UUID all the same.
bool drawSeeded(uuid_t uuid) {
  auto& source = seeded();
  std::lock_guard guard(source.lock);
  if (!source.random) return false;
  for (int i = 0; i < 16; i += 8) {
    const std::uint64_t bits = (*source.random)();
    for (int j = 0; j < 8; ++j) uuid[i + j] = static_cast<unsigned char>(bits >> (8 * j));
  }
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
  return true;
}

}  // namespace

std::string newUUID() {
  uuid_t uuid;
  if (!drawSeeded(uuid)) uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

void overrideUUIDs(std::optional<unsigned> seed) {
  auto& source = seeded();
  std::lock_guard guard(source.lock);
  if (seed)
    source.random.emplace(*seed);
  else
    source.random.reset();
}

}  // namespace conduit::inline platform
