#include "platform/UUID.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

namespace conduit::inline platform {
namespace {

// A first sync names every record of a phone anew, tens of thousands at once; asking the kernel for randomness once
// for each name would cost more than everything else done to the record. So each thread draws for many at a time.
class RandomPool {
 public:
  // False when the kernel gives nothing: the caller falls back to asking for each one.
  bool draw(uuid_t uuid) {
    if (_used == _bytes.size() && !refill()) return false;
    std::memcpy(uuid, _bytes.data() + _used, sizeof(uuid_t));
    _used += sizeof(uuid_t);
    return true;
  }

 private:
  bool refill() {
    std::size_t filled = 0;
    while (filled < _bytes.size()) {
      const ssize_t got = getrandom(_bytes.data() + filled, _bytes.size() - filled, 0);
      if (got <= 0) return false;
      filled += static_cast<std::size_t>(got);
    }
    _used = 0;
    return true;
  }

  std::array<unsigned char, 64 * sizeof(uuid_t)> _bytes{};
  std::size_t _used = _bytes.size();
};

struct SeededUUIDs {
  std::atomic<bool> active{false};  // Read on every call, so that the usual case takes no lock.
  std::mutex lock;
  std::optional<std::mt19937_64> random;
};

SeededUUIDs& seeded() {
  static SeededUUIDs instance;
  return instance;
}

// Fills the UUID from the seeded generator when there is one.
bool drawSeeded(uuid_t uuid) {
  auto& source = seeded();
  if (!source.active.load(std::memory_order_acquire)) return false;
  const std::lock_guard guard(source.lock);
  if (!source.random) return false;
  for (int i = 0; i < 16; i += 8) {
    const std::uint64_t bits = (*source.random)();
    for (int j = 0; j < 8; ++j) uuid[i + j] = static_cast<unsigned char>(bits >> (8 * j));
  }
  return true;
}

std::string textOf(const uuid_t uuid) {
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

void markRandom(uuid_t uuid) {
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // Version 4: random.
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // The variant of RFC 4122.
}

// The time and count of the last ordered UUID made, which the next one follows even should the clock go back.
struct Ordering {
  std::mutex lock;
  std::uint64_t milliseconds = 0;
  std::uint32_t count = 0;
};

}  // namespace

std::string newUUID() {
  thread_local RandomPool pool;
  uuid_t uuid;
  if (drawSeeded(uuid) || pool.draw(uuid))
    markRandom(uuid);
  else
    uuid_generate_random(uuid);
  return textOf(uuid);
}

std::string newOrderedUUID() {
  thread_local RandomPool pool;
  uuid_t uuid;
  if (drawSeeded(uuid)) {
    markRandom(uuid);
    return textOf(uuid);
  }
  if (!pool.draw(uuid)) uuid_generate_random(uuid);
  static Ordering last;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::uint64_t milliseconds = 0;
  std::uint32_t count = 0;
  {
    const std::lock_guard guard(last.lock);
    constexpr std::uint32_t CountsPerMillisecond = 1 << 12;
    if (now > last.milliseconds) {
      last.milliseconds = now;
      last.count = 0;
    } else if (++last.count == CountsPerMillisecond) {
      ++last.milliseconds;  // Borrowed from the millisecond to come, which starts its count after it.
      last.count = 0;
    }
    milliseconds = last.milliseconds;
    count = last.count;
  }
  for (int byte = 0; byte < 6; ++byte) uuid[byte] = static_cast<unsigned char>(milliseconds >> (8 * (5 - byte)));
  uuid[6] = static_cast<unsigned char>(0x70 | (count >> 8));  // Version 7: ordered by time.
  uuid[7] = static_cast<unsigned char>(count & 0xFF);
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
  return textOf(uuid);
}

void overrideUUIDs(std::optional<unsigned> seed) {
  auto& source = seeded();
  const std::lock_guard guard(source.lock);
  if (seed)
    source.random.emplace(*seed);
  else
    source.random.reset();
  source.active.store(seed.has_value(), std::memory_order_release);
}

}  // namespace conduit::inline platform
