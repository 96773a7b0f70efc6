#include "platform/UUID.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <array>
#include <cstring>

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

}  // namespace

std::string newUUID() {
  thread_local RandomPool pool;
  uuid_t uuid;
  if (pool.draw(uuid)) {
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // Version 4: random.
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // The variant of RFC 4122.
  } else {
    uuid_generate_random(uuid);
  }
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace conduit::inline platform
