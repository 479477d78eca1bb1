/*
 * Turns a buffer of AMF0 bytes into a tree of values and looks properties up in it by name.
 * DecodeAll runs one Reader over the buffer and calls DecodeValue per top-level value; DecodeValue
 * and DecodeProps call each other for nested objects, sharing that cursor. Any failed read travels
 * up as false and ends the whole decode. The searches return pointers into the caller's tree, so
 * they hold only while that tree is left unchanged.
 */
#include "LibRtmp/rtmp_amf.h"

#include <string.h>

#include "LibRtmp/RtmpTunables.h"

namespace rtmp_amf {

namespace {

// Big-endian cursor over borrowed bytes. Each read checks the remaining length first, so a failed
// one leaves both the position and the output untouched.
class Reader {
 public:
  Reader(const char* p, size_t n) : p_(reinterpret_cast<const uint8_t*>(p)), end_(p_ + n) {}

  bool atEnd() const { return p_ == end_; }
  size_t left() const { return (size_t)(end_ - p_); }

  bool u8(uint8_t* v) {
    if (left() < 1) return false;
    *v = *p_++;
    return true;
  }
  bool u16(uint32_t* v) {
    if (left() < 2) return false;
    *v = (uint32_t)p_[0] << 8 | p_[1];
    p_ += 2;
    return true;
  }
  // The cast comes before the shift because a byte of 0x80 or more, promoted to int, would not fit
  // when shifted by 24.
  bool u32(uint32_t* v) {
    if (left() < 4) return false;
    *v = (uint32_t)p_[0] << 24 | (uint32_t)p_[1] << 16 | (uint32_t)p_[2] << 8 | p_[3];
    p_ += 4;
    return true;
  }
  bool f64(double* v) {
    if (left() < 8) return false;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = u << 8 | p_[i];
    p_ += 8;
    // Copies the bit pattern, not the numeric value: 3F F0 followed by six zero bytes becomes 1.0.
    memcpy(v, &u, sizeof(*v));
    return true;
  }
  bool text(size_t n, std::string* out) {
    if (left() < n) return false;
    out->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  // The object end marker (00 00 09) comes next.
  bool takeObjectEnd() {
    if (left() >= 3 && p_[0] == 0 && p_[1] == 0 && p_[2] == kObjectEnd) {
      p_ += 3;
      return true;
    }
    return false;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool DecodeValue(Reader& in, Value* v, int depth);

// Named properties up to the end marker or the end of the data.
bool DecodeProps(Reader& in, std::vector<Prop>* props, int depth) {
  while (!in.atEnd()) {
    // Must be tested before the name is read: 00 00 would otherwise pass as an empty name, and
    // DecodeValue rejects the 09 after it.
    if (in.takeObjectEnd()) return true;
    uint32_t nameLen;
    Prop prop;
    if (!in.u16(&nameLen) || !in.text(nameLen, &prop.name)) return false;
    if (!DecodeValue(in, &prop.value, depth)) return false;
    props->push_back(std::move(prop));
  }
  return true;
}

bool DecodeValue(Reader& in, Value* v, int depth) {
  // Top-level values have depth 0 and each container adds one, which bounds the recursion, and so
  // the stack, whatever the input nests.
  if (depth > rtmp_tune::kMaxAmfDepth) return false;
  uint8_t marker;
  if (!in.u8(&marker)) return false;
  v->type = marker;
  uint32_t n;
  switch (marker) {
    case kNumber:
      return in.f64(&v->number);
    case kBoolean: {
      uint8_t b;
      if (!in.u8(&b)) return false;
      v->boolean = b != 0;
      return true;
    }
    case kString:
      return in.u16(&n) && in.text(n, &v->text);
    case kLongString:
    case kXmlDocument:
      return in.u32(&n) && in.text(n, &v->text);
    case kNull:
    case kUndefined:
    case kUnsupported:
      return true;
    case kReference:
      // The index is consumed to keep the cursor aligned but not stored; the reference is not
      // resolved.
      return in.u16(&n);
    case kDate: {
      uint32_t tz;
      return in.f64(&v->number) && in.u16(&tz);
    }
    case kObject:
      return DecodeProps(in, &v->props, depth + 1);
    case kEcmaArray:
      return in.u32(&n) && DecodeProps(in, &v->props, depth + 1);  // the count is only a hint
    case kTypedObject:
      return in.u16(&n) && in.text(n, &v->text) && DecodeProps(in, &v->props, depth + 1);
    case kStrictArray: {
      if (!in.u32(&n)) return false;
      for (uint32_t i = 0; i < n; ++i) {  // each element takes at least a byte: bounded by the data
        Prop item;
        if (!DecodeValue(in, &item.value, depth + 1)) return false;
        v->props.push_back(std::move(item));
      }
      return true;
    }
    default:  // movie clip, record set, a switch to AMF3, or no marker at all
      return false;
  }
}

template <typename Match>
const Value* Find(const std::vector<Prop>& props, const Match& match) {
  for (const Prop& p : props) {
    if (match(p.name)) return &p.value;
    // A property's own name is tested before its children. Strict arrays are not entered, as
    // isObject() is false for them.
    if (p.value.isObject()) {
      if (const Value* found = Find(p.value.props, match)) return found;
    }
  }
  return nullptr;
}

template <typename Match>
const Value* FindIn(const std::vector<Value>& values, const Match& match) {
  for (const Value& v : values) {
    if (!v.isObject()) continue;
    if (const Value* found = Find(v.props, match)) return found;
  }
  return nullptr;
}

}  // namespace

const std::string& Value::asString() const {
  // Static, so the returned reference stays valid after the call.
  static const std::string kEmpty;
  return type == kString || type == kLongString ? text : kEmpty;
}

const Value* Value::member(const char* name) const {
  if (!isObject()) return nullptr;
  // With duplicate names, the first one wins.
  for (const Prop& p : props) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

bool DecodeAll(const char* data, size_t len, std::vector<Value>* out) {
  out->clear();
  Reader in(data, len);
  while (!in.atEnd()) {
    Value v;
    if (!DecodeValue(in, &v, 0)) {
      out->clear();
      return false;
    }
    out->push_back(std::move(v));
  }
  return true;
}

const Value* FindFirst(const std::vector<Value>& values, const char* name) {
  return FindIn(values, [name](const std::string& n) { return n == name; });
}

const Value* FindPrefix(const std::vector<Value>& values, const char* prefix) {
  size_t len = strlen(prefix);
  // The name must be strictly longer: prefix "ab" matches "abc" but not "ab".
  return FindIn(values, [prefix, len](const std::string& n) { return n.size() > len && n.compare(0, len, prefix) == 0; });
}

}  // namespace rtmp_amf
