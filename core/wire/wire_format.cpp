// Byte images of the protocol's header and upload head, through the record codec.
#include "core/wire/wire_format.h"

#include <algorithm>

#include "platform/record_codec.h"

namespace qorv::core {

std::string tsockhead::to_bytes() const {
  platform::RecordImage img(kSockheadSize);
  img.put_i32(0, len);
  img.put_i32(4, retcode);
  // The casts to uint8_t keep the bit pattern, so servnum -1 goes out as FF; from_bytes casts back
  // to int8_t to regain the sign.
  img.put_u8(8, static_cast<uint8_t>(servnum));
  img.put_u8(9, static_cast<uint8_t>(encode));
  // Split through an unsigned value, low byte first: -2 is 0xFFFE and is written FE FF.
  const auto v = static_cast<uint16_t>(clientvers);
  img.put_u8(10, static_cast<uint8_t>(v & 0xff));
  img.put_u8(11, static_cast<uint8_t>(v >> 8));
  return img.str();
}

tsockhead tsockhead::from_bytes(std::string_view b) {
  // The cap lets a caller pass a whole frame; what follows the header is left out of the image.
  platform::RecordImage img(b.data(), std::min(b.size(), kSockheadSize));
  tsockhead h;
  h.len = img.get_i32(0);
  h.retcode = img.get_i32(4);
  h.servnum = static_cast<int8_t>(img.get_u8(8));
  h.encode = static_cast<int8_t>(img.get_u8(9));
  h.clientvers = static_cast<int16_t>(static_cast<uint16_t>(img.get_u8(10) | (img.get_u8(11) << 8)));
  return h;
}

std::string tzrec::to_bytes() const {
  platform::RecordImage img(kZrecSize);
  img.put_u8(0, static_cast<uint8_t>(zcmd));
  // zlen lies unaligned at offset 1, so the bytes are placed by offset; a copy of the struct would
  // carry padding after zcmd.
  img.put_i32(1, zlen);
  return img.str();
}

tzrec tzrec::from_bytes(std::string_view b) {
  platform::RecordImage img(b.data(), std::min(b.size(), kZrecSize));
  tzrec z;
  z.zcmd = static_cast<char>(img.get_u8(0));
  z.zlen = img.get_i32(1);
  return z;
}

std::string frame(tsockhead head, std::string_view payload) {
  // Replaces whatever length the caller filled in. head is a copy, so the caller's own header
  // stays unchanged.
  head.len = static_cast<int32_t>(payload.size());
  std::string out = head.to_bytes();
  out.append(payload);
  return out;
}

std::string upload_payload(char zcmd, std::string_view record) {
  std::string out = "Z";
  // zlen counts the record alone, without "Z" or the head: for "abc" it is 3 while the payload has
  // 9 bytes.
  out += tzrec{zcmd, static_cast<int32_t>(record.size())}.to_bytes();
  out.append(record);
  return out;
}

std::string reply_text(std::string_view payload) {
  // Without a NUL, find returns npos and substr takes the whole payload.
  return std::string(payload.substr(0, payload.find('\0')));
}

}  // namespace qorv::core
