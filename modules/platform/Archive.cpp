#include "platform/Archive.h"

#include <cbor.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace conduit::inline platform {
namespace {

// How the kinds that CBOR lacks are tagged. URIs and sets have registered tags; dates and zones have ours.
constexpr std::uint64_t URLTag = 32;
constexpr std::uint64_t SetTag = 258;
constexpr std::uint64_t DateTag = 1'668'246'528;      // [seconds since 1970, zone]
constexpr std::uint64_t TimeZoneTag = 1'668'246'529;  // zone

// Archives of records and of the objects around them nest a few levels; anything deeper is damage.
constexpr std::size_t MaximumDepth = 100;

// The length of a CBOR head that carries the number.
std::size_t headLength(std::uint64_t number) {
  if (number < 24) return 1;
  if (number <= 0xFF) return 2;
  if (number <= 0xFFFF) return 3;
  if (number <= 0xFFFF'FFFF) return 5;
  return 9;
}

std::size_t integerLength(std::int64_t number) {
  return headLength(number >= 0 ? std::uint64_t(number) : std::uint64_t(-(number + 1)));
}

std::size_t textLength(std::string_view text) { return headLength(text.size()) + text.size(); }

std::size_t zoneLength(const TimeZone& zone) { return zone.isFloating() ? 1 : textLength(zone.name()); }

std::size_t dictionaryLength(const Dictionary& dictionary);

// What the encoder below writes for the value, so that its buffer is allocated once: the archive of every record
// the phone holds is large, and a buffer that grows by doubling would hold up to three times its size meanwhile.
std::size_t encodedLength(const Value& value) {
  const auto elementsLength = [](const Array& elements) {
    std::size_t length = headLength(elements.size());
    for (const Value& element : elements) length += encodedLength(element);
    return length;
  };
  switch (value.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Null:
    case Value::Kind::Boolean:
      return 1;
    case Value::Kind::Integer:
      return integerLength(value.int64Value());
    case Value::Kind::Real:
      return 9;
    case Value::Kind::Text:
      return textLength(*value.text());
    case Value::Kind::Bytes:
      return headLength(value.bytes()->size()) + value.bytes()->size();
    case Value::Kind::URL:
      return headLength(URLTag) + textLength(value.url()->absoluteString());
    case Value::Kind::Date: {
      const CalendarDate date = *value.date();
      const std::int64_t seconds = date.timeZone().isFloating() ? date.timeIntervalSince1970() + date.offsetFromGMT()
                                                                : date.timeIntervalSince1970();
      return headLength(DateTag) + 1 + integerLength(seconds) + zoneLength(date.timeZone());
    }
    case Value::Kind::TimeZone:
      return headLength(TimeZoneTag) + zoneLength(*value.timeZone());
    case Value::Kind::Array:
      return elementsLength(*value.array());
    case Value::Kind::Set:
      return headLength(SetTag) + elementsLength(value.set()->members());
    case Value::Kind::Dictionary:
      return dictionaryLength(*value.dictionary());
  }
  return 0;
}

std::size_t dictionaryLength(const Dictionary& dictionary) {
  std::size_t length = headLength(dictionary.size());
  for (const auto& [key, element] : dictionary) length += textLength(key) + encodedLength(element);
  return length;
}

class Encoder {
 public:
  explicit Encoder(std::size_t length) : _bytes(length) {}
  Bytes take() {
    _bytes.resize(_used);
    return std::move(_bytes);
  }
  void encode(const Value& value);
  void putDictionary(const Dictionary& dictionary);

 private:
  // Into the buffer sized up front; should the length given fall short, it grows.
  void append(const void* data, std::size_t length) {
    if (length == 0) return;
    if (_bytes.size() - _used < length) _bytes.resize(std::max(_used + length, 2 * _bytes.size()));
    std::memcpy(_bytes.data() + _used, data, length);
    _used += length;
  }
  template <class Write, class... Arguments>
  void put(Write write, Arguments... arguments) {
    unsigned char header[9];  // The longest head of a CBOR item.
    append(header, write(arguments..., header, sizeof header));
  }
  void putInteger(std::int64_t number) {
    if (number >= 0) return put(cbor_encode_uint, std::uint64_t(number));
    put(cbor_encode_negint, std::uint64_t(-(number + 1)));  // CBOR writes -1 - n.
  }
  void putText(std::string_view text) {
    put(cbor_encode_string_start, text.size());
    append(text.data(), text.size());
  }
  void putZone(const TimeZone& zone) {
    // The floating zone is no place, so it has no name to look up again.
    if (zone.isFloating()) return put(cbor_encode_null);
    putText(zone.name());
  }
  void putElements(const Array& elements) {
    put(cbor_encode_array_start, elements.size());
    for (const Value& element : elements) encode(element);
  }

  Bytes _bytes;
  std::size_t _used = 0;
};

void Encoder::putDictionary(const Dictionary& dictionary) {
  // A dictionary iterates in key order, so equal dictionaries give equal bytes.
  put(cbor_encode_map_start, dictionary.size());
  for (const auto& [key, element] : dictionary) {
    putText(key);
    encode(element);
  }
}

void Encoder::encode(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Absent:
      return put(cbor_encode_undef);
    case Value::Kind::Null:
      return put(cbor_encode_null);
    case Value::Kind::Boolean:
      return put(cbor_encode_bool, value.boolValue());
    case Value::Kind::Integer:
      return putInteger(value.int64Value());
    case Value::Kind::Real:
      return put(cbor_encode_double, value.realValue());
    case Value::Kind::Text:
      return putText(*value.text());
    case Value::Kind::Bytes:
      put(cbor_encode_bytestring_start, value.bytes()->size());
      append(value.bytes()->data(), value.bytes()->size());
      return;
    case Value::Kind::URL:
      put(cbor_encode_tag, URLTag);
      return putText(value.url()->absoluteString());
    case Value::Kind::Date: {
      const CalendarDate date = *value.date();
      put(cbor_encode_tag, DateTag);
      put(cbor_encode_array_start, std::size_t(2));
      // A floating date is a time on the wall wherever the user is, so that, not the instant, is what is kept.
      putInteger(date.timeZone().isFloating() ? date.timeIntervalSince1970() + date.offsetFromGMT()
                                              : date.timeIntervalSince1970());
      return putZone(date.timeZone());
    }
    case Value::Kind::TimeZone:
      put(cbor_encode_tag, TimeZoneTag);
      return putZone(*value.timeZone());
    case Value::Kind::Array:
      return putElements(*value.array());
    case Value::Kind::Set:
      put(cbor_encode_tag, SetTag);
      return putElements(value.set()->members());
    case Value::Kind::Dictionary:
      return putDictionary(*value.dictionary());
  }
}

// Whether the item at the start of the bytes has a form that the encoder writes. Indefinite lengths, simple values
// other than false, true, null and undefined, and floats other than doubles are refused before the decoder sees them;
// so is a string longer than the bytes that are left, whatever the decoder would make of its length.
bool isWrittenForm(ByteView item) {
  const std::uint8_t head = item[0];
  const int major = head >> 5, additional = head & 0x1F;
  if (major == 7) return (head >= 0xF4 && head <= 0xF7) || head == 0xFB;
  if (additional >= 28) return false;
  if (major != 2 && major != 3) return true;
  const std::size_t headLength = additional < 24 ? 1 : 1 + (std::size_t(1) << (additional - 24));
  if (item.size() < headLength) return false;
  std::uint64_t length = additional < 24 ? std::uint64_t(additional) : 0;
  for (std::size_t index = 1; index < headLength; ++index) length = (length << 8) | item[index];
  return length <= item.size() - headLength;
}

// Builds the value from the decoder's callbacks. A container in progress is a frame; an item that completes goes
// into the frame on top, and one that completes the frame in turn goes into the one below.
class Decoder {
 public:
  std::optional<Value> decode(ByteView bytes);

  // The callbacks, reached through the context pointer.
  void deliver(Value value);
  void startArray(std::size_t size);
  void startMap(std::size_t size);
  void startTag(std::uint64_t tag);
  void deliverInteger(std::uint64_t magnitude, bool negative);
  void fail() { _failed = true; }

 private:
  struct Frame {
    enum class Kind { Array, Map, Tag } kind;
    std::uint64_t remaining = 0;  // Elements, or pairs of a map.
    std::uint64_t tag = 0;
    Array elements;
    Dictionary::Entries entries;
    std::optional<std::string> key;
  };

  bool push(Frame frame);
  // Whether the item completed the frame on top.
  bool add(Frame& frame, Value& value);
  Value finish(Frame& frame);
  Value untag(std::uint64_t tag, Value content);

  std::vector<Frame> _frames;
  std::optional<Value> _root;
  std::size_t _bytesLeft = 0;  // From the head being read to the end of the archive.
  bool _failed = false;
};

// A zone that this system's database no longer knows reads as GMT: the instants of dates shown in it stay right, and
// an archive that holds the user's state is not lost over a renamed zone.
std::optional<TimeZone> zoneOf(const Value& value) {
  if (value.isNull()) return TimeZone::floating();
  if (!value.text()) return std::nullopt;
  return TimeZone::named(*value.text()).value_or(TimeZone::gmt());
}

Value Decoder::untag(std::uint64_t tag, Value content) {
  if (tag == URLTag && content.text()) return URL(std::move(*content.text()));
  if (tag == SetTag && content.array()) return Set(std::move(*content.array()));
  if (tag == TimeZoneTag) {
    if (const auto zone = zoneOf(content)) return *zone;
  }
  if (tag == DateTag && content.array() && content.array()->size() == 2) {
    const Value& seconds = (*content.array())[0];
    const auto zone = zoneOf((*content.array())[1]);
    if (seconds.kind() != Value::Kind::Integer || !zone) return {};
    if (zone->isFloating()) return CalendarDate(zone->instantOf(seconds.int64Value()), *zone);
    return CalendarDate(seconds.int64Value(), *zone);
  }
  return {};
}

Value Decoder::finish(Frame& frame) {
  if (frame.kind == Frame::Kind::Array) return std::move(frame.elements);
  const std::size_t count = frame.entries.size();
  Dictionary dictionary = Dictionary::fromEntries(std::move(frame.entries));
  if (dictionary.size() != count) fail();  // A key given twice: the encoder never writes that.
  return dictionary;
}

bool Decoder::add(Frame& frame, Value& value) {
  switch (frame.kind) {
    case Frame::Kind::Tag:
      value = untag(frame.tag, std::move(value));
      if (value.isAbsent()) fail();  // The tag's content is not of the kind it needs.
      return !_failed;
    case Frame::Kind::Array:
      frame.elements.push_back(std::move(value));
      break;
    case Frame::Kind::Map:
      if (!frame.key) {
        std::string* key = value.text();
        if (!key) return fail(), false;  // Keys are texts.
        frame.key = std::move(*key);
        return false;
      }
      frame.entries.emplace_back(std::move(*frame.key), std::move(value));
      frame.key.reset();
      break;
  }
  if (--frame.remaining > 0) return false;
  value = finish(frame);
  return !_failed;
}

void Decoder::deliver(Value value) {
  while (!_failed) {
    if (_frames.empty()) {
      if (_root) return fail();  // Only one item, and nothing after it.
      _root = std::move(value);
      return;
    }
    if (!add(_frames.back(), value)) return;
    _frames.pop_back();
  }
}

bool Decoder::push(Frame frame) {
  if (_frames.size() >= MaximumDepth) {
    fail();
    return false;
  }
  _frames.push_back(std::move(frame));
  return true;
}

// The sizes come from the bytes, so no more is reserved than the bytes left could fill (each element takes one byte
// at least, and each pair of a map two), nor more than a record's containers hold, whatever a damaged archive
// claims at every level; a larger container grows as it is read. Reserved so, one read is no larger than it needs.
// An empty container takes no frame, but counts towards the depth all the same.
constexpr std::size_t MostReserved = 256;

void Decoder::startArray(std::size_t size) {
  if (_frames.size() >= MaximumDepth) return fail();
  if (size == 0) return deliver(Array{});
  if (!push({.kind = Frame::Kind::Array, .remaining = size})) return;
  _frames.back().elements.reserve(std::min({size, _bytesLeft, MostReserved}));
}

void Decoder::startMap(std::size_t size) {
  if (_frames.size() >= MaximumDepth) return fail();
  if (size == 0) return deliver(Dictionary{});
  if (!push({.kind = Frame::Kind::Map, .remaining = size})) return;
  _frames.back().entries.reserve(std::min({size, _bytesLeft / 2, MostReserved}));
}

void Decoder::startTag(std::uint64_t tag) {
  const bool known = tag == URLTag || tag == SetTag || tag == DateTag || tag == TimeZoneTag;
  if (!known) return fail();
  push({.kind = Frame::Kind::Tag, .remaining = 1, .tag = tag});
}

void Decoder::deliverInteger(std::uint64_t magnitude, bool negative) {
  constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (magnitude > largest) return fail();
  deliver(negative ? -std::int64_t(magnitude) - 1 : std::int64_t(magnitude));
}

Decoder& decoderOf(void* context) { return *static_cast<Decoder*>(context); }

cbor_callbacks makeCallbacks() {
  cbor_callbacks callbacks = cbor_empty_callbacks;
  callbacks.uint8 = [](void* c, std::uint8_t n) { decoderOf(c).deliverInteger(n, false); };
  callbacks.uint16 = [](void* c, std::uint16_t n) { decoderOf(c).deliverInteger(n, false); };
  callbacks.uint32 = [](void* c, std::uint32_t n) { decoderOf(c).deliverInteger(n, false); };
  callbacks.uint64 = [](void* c, std::uint64_t n) { decoderOf(c).deliverInteger(n, false); };
  callbacks.negint8 = [](void* c, std::uint8_t n) { decoderOf(c).deliverInteger(n, true); };
  callbacks.negint16 = [](void* c, std::uint16_t n) { decoderOf(c).deliverInteger(n, true); };
  callbacks.negint32 = [](void* c, std::uint32_t n) { decoderOf(c).deliverInteger(n, true); };
  callbacks.negint64 = [](void* c, std::uint64_t n) { decoderOf(c).deliverInteger(n, true); };
  // Despite their names in the library's header, these two are the definite strings, the only ones written.
  callbacks.byte_string = [](void* c, cbor_data data, std::size_t size) {
    decoderOf(c).deliver(Bytes(data, data + size));
  };
  callbacks.string = [](void* c, cbor_data data, std::size_t size) {
    decoderOf(c).deliver(std::string(reinterpret_cast<const char*>(data), size));
  };
  callbacks.array_start = [](void* c, std::size_t size) { decoderOf(c).startArray(size); };
  callbacks.map_start = [](void* c, std::size_t size) { decoderOf(c).startMap(size); };
  callbacks.tag = [](void* c, std::uint64_t tag) { decoderOf(c).startTag(tag); };
  callbacks.float8 = [](void* c, double number) { decoderOf(c).deliver(number); };
  callbacks.undefined = [](void* c) { decoderOf(c).deliver(Value()); };
  callbacks.null = [](void* c) { decoderOf(c).deliver(Value::null()); };
  callbacks.boolean = [](void* c, bool flag) { decoderOf(c).deliver(flag); };
  return callbacks;
}

std::optional<Value> Decoder::decode(ByteView bytes) {
  static const cbor_callbacks callbacks = makeCallbacks();
  std::size_t offset = 0;
  _frames.reserve(8);  // Records nest a few levels.
  while (offset < bytes.size() && !_failed) {
    if (!isWrittenForm(bytes.subspan(offset))) return std::nullopt;
    _bytesLeft = bytes.size() - offset;
    const cbor_decoder_result result =
        cbor_stream_decode(bytes.data() + offset, bytes.size() - offset, &callbacks, this);
    if (result.status != CBOR_DECODER_FINISHED || result.read == 0) return std::nullopt;
    offset += result.read;
  }
  if (_failed || !_frames.empty() || !_root) return std::nullopt;
  return std::move(_root);
}

}  // namespace

Bytes archive(const Value& value) {
  Encoder encoder(encodedLength(value));
  encoder.encode(value);
  return encoder.take();
}

Bytes archive(const Dictionary& dictionary) {
  Encoder encoder(dictionaryLength(dictionary));
  encoder.putDictionary(dictionary);
  return encoder.take();
}

std::optional<Value> unarchive(ByteView bytes) { return Decoder().decode(bytes); }

}  // namespace conduit::inline platform
