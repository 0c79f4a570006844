#pragma once
// Helpers that write PDU fixtures as the bytes on the wire (big endian), and a
// service whose medium is a script of input bytes and a record of the writes.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ul/PDU_Service.h"

namespace pdu {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes U16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
/// An item or sub-item: type, reserved 0, 16-bit length, body.
inline Bytes Item(uint8_t type, const Bytes& body) { return Cat({{type, 0}, U16(uint16_t(body.size())), body}); }
inline Bytes UidItem(uint8_t type, const std::string& uid) { return Item(type, Text(uid)); }
/// A whole PDU: type, reserved 0, 32-bit length, body.
inline Bytes PDU(uint8_t type, const Bytes& body) { return Cat({{type, 0}, U32(uint32_t(body.size())), body}); }
/// The 68 bytes after an associate PDU's length: version, titles, reserved.
inline Bytes AssociateHeader(const std::string& called, const std::string& calling) {
  std::string a = (called + std::string(16, ' ')).substr(0, 16);
  std::string b = (calling + std::string(16, ' ')).substr(0, 16);
  return Cat({U16(1), U16(0), Text(a), Text(b), Bytes(32, 0)});
}
inline Bytes Context(uint8_t id, const std::string& abstractSyntax, std::initializer_list<std::string> syntaxes) {
  Bytes body = Cat({{id, 0, 0, 0}, UidItem(0x30, abstractSyntax)});
  for (const std::string& s : syntaxes) body = Cat({body, UidItem(0x40, s)});
  return Item(0x20, body);
}
inline Bytes Accept(uint8_t id, uint8_t result, const std::string& syntax) {
  return Item(0x21, Cat({{id, 0, result, 0}, UidItem(0x40, syntax)}));
}
inline Bytes UserInfo(uint32_t maxLength, const std::string& classUID, const std::string& version) {
  return Item(0x50, Cat({Item(0x51, U32(maxLength)), UidItem(0x52, classUID), UidItem(0x55, version)}));
}

/// A buffer over a script of input bytes that records every write.
template <class Base>
class Scripted : public Base {
 public:
  Bytes Input;
  std::size_t Position = 0;
  Bytes Written;
  int Writes = 0;
  int ReadRaw(char* data, uint32_t max) override {
    if (Position >= Input.size()) return -1;
    std::size_t n = std::min<std::size_t>(max, Input.size() - Position);
    std::memcpy(data, Input.data() + Position, n);
    Position += n;
    return int(n);
  }
  int WriteRaw(const char* data, uint32_t count) override {
    Written.insert(Written.end(), data, data + count);
    ++Writes;
    return 1;
  }
  void Feed(const Bytes& bytes) { Input.insert(Input.end(), bytes.begin(), bytes.end()); }
  std::size_t Unread() const { return Input.size() - Position + this->InSize; }
};

class ScriptBuffer : public Scripted<Buffer> {};

/// A service "connected" to its script: no socket handle is ever used.
class ScriptService : public Scripted<PDU_Service> {
 public:
  ScriptService() { GetSocket().Connected = 1; }
  ~ScriptService() override { GetSocket().Connected = 0; }
};

}  // namespace pdu
