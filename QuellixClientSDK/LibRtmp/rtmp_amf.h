// AMF0 decoding of what the relay sends (commands and metadata) into a
// small value tree that owns all it holds. Encoding stays with librtmp's
// AMF_Encode* functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace rtmp_amf {

// AMF0 type markers.
enum Marker : uint8_t {
  kNumber = 0x00,
  kBoolean = 0x01,
  kString = 0x02,
  kObject = 0x03,
  kNull = 0x05,
  kUndefined = 0x06,
  kReference = 0x07,
  kEcmaArray = 0x08,
  kObjectEnd = 0x09,
  kStrictArray = 0x0A,
  kDate = 0x0B,
  kLongString = 0x0C,
  kUnsupported = 0x0D,
  kXmlDocument = 0x0F,
  kTypedObject = 0x10,
};

struct Prop;

struct Value {
  uint8_t type = kUndefined;
  double number = 0;    // number, date
  bool boolean = false;
  std::string text;     // string, long string, XML, class name of a typed object
  std::vector<Prop> props;  // object, ECMA array, typed object (named); strict array (unnamed)

  bool isObject() const { return type == kObject || type == kEcmaArray || type == kTypedObject; }
  // The number, or 0 for any other type.
  double asNumber() const { return type == kNumber ? number : 0.0; }
  // The text of a string, or empty.
  const std::string& asString() const;
  // The direct member of an object called `name`, or null.
  const Value* member(const char* name) const;
};

struct Prop {
  std::string name;
  Value value;
};

// Decodes a sequence of values filling [data, data + len). Objects and ECMA
// arrays end at their end marker or at the end of the data; nesting deeper
// than a fixed bound, truncated values and unknown markers fail the whole
// decode. Nothing is kept on failure.
bool DecodeAll(const char* data, size_t len, std::vector<Value>* out);

// Depth-first search over the values and everything nested in them: the
// first property called exactly `name`, or whose name is longer than and
// starts with `prefix`; null when none.
const Value* FindFirst(const std::vector<Value>& values, const char* name);
const Value* FindPrefix(const std::vector<Value>& values, const char* prefix);

}  // namespace rtmp_amf
