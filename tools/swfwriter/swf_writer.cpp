/*
 * Serialises a movie by appending tags to one growing buffer and wrapping it in a file header at
 * the end. Each define, place or action call builds its body in a local vector and hands it to
 * Tag, so the order of calls becomes the order in which a player reads them. A character must
 * therefore be defined before it is placed, and a frame's content must come before its ShowFrame.
 * Shapes, buttons and binary data draw their ids from one shared counter.
 */
#include "tools/swfwriter/swf_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace swfwriter {
namespace {

// Coordinates are stored in twentieths of a pixel, so 1024 pixels become 20480.
constexpr int kTwips = 20;

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Bit fields, most significant bit first, padded to a byte at Flush.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // The last partial byte reaches the vector only here or in Flush, so a writer must go out of
  // scope before whole bytes are appended to the same vector.
  ~BitWriter() { Flush(); }
  void Unsigned(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // Bits fill the current byte from the top: the first lands in bit 7, the eighth in bit 0,
      // and then the byte is stored.
      current_ = static_cast<std::uint8_t>(current_ | (((value >> i) & 1u) << (7 - used_)));
      if (++used_ == 8) {
        out_.push_back(current_);
        current_ = 0;
        used_ = 0;
      }
    }
  }
  // The cast keeps the two's complement pattern and Unsigned writes its low bits: -5 in 4 bits is
  // 1011.
  void Signed(std::int32_t value, int bits) { Unsigned(static_cast<std::uint32_t>(value), bits); }
  void Flush() {
    if (used_ > 0) out_.push_back(current_);
    current_ = 0;
    used_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// Bits needed for a signed value (sign bit included).
int SignedBits(std::int32_t v) {
  // Zero needs 1 bit. 20480 needs 16, since 15 signed bits end at 16383. The cap of 31 is the
  // largest width a 5-bit size field can hold.
  int bits = 1;
  while (bits < 31 && (v < -(1 << (bits - 1)) || v >= (1 << (bits - 1)))) ++bits;
  return bits;
}

void Rect(std::vector<std::uint8_t>& out, int x0, int x1, int y0, int y1) {
  // All four values share one width, so the widest one decides it.
  int bits = std::max({SignedBits(x0), SignedBits(x1), SignedBits(y0), SignedBits(y1)});
  BitWriter w(out);
  w.Unsigned(static_cast<std::uint32_t>(bits), 5);
  for (int v : {x0, x1, y0, y1}) w.Signed(v, bits);
}

// A translate-only matrix.
void Matrix(std::vector<std::uint8_t>& out, int tx, int ty) {
  BitWriter w(out);
  w.Unsigned(0, 1);  // no scale
  w.Unsigned(0, 1);  // no rotate
  int bits = std::max(SignedBits(tx), SignedBits(ty));
  w.Unsigned(static_cast<std::uint32_t>(bits), 5);
  w.Signed(tx, bits);
  w.Signed(ty, bits);
}

void CString(std::vector<std::uint8_t>& out, const std::string& s) {
  // The format ends a string at its first NUL, so an embedded one would cut the text short and
  // shift what follows.
  if (s.find('\0') != std::string::npos) throw std::invalid_argument("NUL inside an action string");
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

}  // namespace

Actions& Actions::GetUrl(const std::string& url, const std::string& target) {
  // The body is built first because its byte length has to precede it.
  std::vector<std::uint8_t> body;
  CString(body, url);
  CString(body, target);
  bytes_.push_back(0x83);
  Put16(bytes_, static_cast<std::uint32_t>(body.size()));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

Actions& Actions::Stop() {
  bytes_.push_back(0x07);
  return *this;
}

Actions& Actions::Play() {
  bytes_.push_back(0x06);
  return *this;
}

Actions& Actions::Trace(const std::string& text) {
  std::vector<std::uint8_t> body;
  body.push_back(0);  // string
  CString(body, text);
  bytes_.push_back(0x96);  // Push
  Put16(bytes_, static_cast<std::uint32_t>(body.size()));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  bytes_.push_back(0x26);  // Trace
  return *this;
}

SwfMovie::SwfMovie(int width, int height, int frame_rate, int version)
    : width_(width), height_(height), frame_rate_(frame_rate), version_(version) {
  if (width <= 0 || height <= 0 || width > 8000 || height > 8000) throw std::invalid_argument("stage size");
  if (frame_rate < 1 || frame_rate > 255) throw std::invalid_argument("frame rate");
}

void SwfMovie::Tag(std::uint16_t code, const std::vector<std::uint8_t>& body) {
  // A length of 63 in the low six bits announces a separate 32-bit length, so a body of exactly 63
  // bytes already takes the long form. Three bytes under code 9 give 9 * 64 + 3 = 579, stored as
  // 43 02 in hex.
  if (body.size() < 63) {
    Put16(tags_, static_cast<std::uint32_t>(code << 6 | body.size()));
  } else {
    Put16(tags_, static_cast<std::uint32_t>(code << 6 | 63));
    Put32(tags_, static_cast<std::uint32_t>(body.size()));
  }
  tags_.insert(tags_.end(), body.begin(), body.end());
}

void SwfMovie::SetBackground(Rgb c) { Tag(9, {c.r, c.g, c.b}); }

std::uint16_t SwfMovie::DefineRectangle(int width, int height, Rgb c) {
  std::uint16_t id = next_id_++;
  int w = width * kTwips;
  int h = height * kTwips;
  std::vector<std::uint8_t> body;
  Put16(body, id);
  Rect(body, 0, w, 0, h);
  body.push_back(1);     // one fill style
  body.push_back(0x00);  // solid
  body.push_back(c.r);
  body.push_back(c.g);
  body.push_back(c.b);
  body.push_back(0);     // no line styles
  body.push_back(0x10);  // 1 fill bit, 0 line bits
  {
    // The inner scope makes the writer flush its last bits into the body before Tag copies it.
    BitWriter bits(body);
    // Style change: move to (0,0) and select fill style 1 as fill 0.
    bits.Unsigned(0, 1);  // non-edge
    bits.Unsigned(0, 1);  // new styles
    bits.Unsigned(0, 1);  // line style
    bits.Unsigned(0, 1);  // fill style 1
    bits.Unsigned(1, 1);  // fill style 0
    bits.Unsigned(1, 1);  // move to
    // Both move deltas are zero, and one bit is enough for that.
    int move_bits = 1;
    bits.Unsigned(static_cast<std::uint32_t>(move_bits), 5);
    bits.Signed(0, move_bits);
    bits.Signed(0, move_bits);
    bits.Unsigned(1, 1);  // fill style 0 index
    // Four straight edges, each horizontal or vertical.
    auto edge = [&](bool vertical, std::int32_t delta) {
      // The field stores n - 2, so n may not drop below 2. An edge of 20480 needs 16 bits and
      // stores 14.
      int n = std::max(2, SignedBits(delta));
      bits.Unsigned(1, 1);  // edge
      bits.Unsigned(1, 1);  // straight
      bits.Unsigned(static_cast<std::uint32_t>(n - 2), 4);
      bits.Unsigned(0, 1);  // not a general line
      bits.Unsigned(vertical ? 1 : 0, 1);
      bits.Signed(delta, n);
    };
    // Right, down, left and up: the deltas cancel out, so the outline closes at its starting
    // point.
    edge(false, w);
    edge(true, h);
    edge(false, -w);
    edge(true, -h);
    // A non-edge record with all five flags clear marks the end.
    bits.Unsigned(0, 6);  // end of shape
  }
  Tag(2, body);  // DefineShape
  return id;
}

std::uint16_t SwfMovie::DefineButton(std::uint16_t up, std::uint16_t down, const Actions& on_release) {
  std::uint16_t id = next_id_++;
  std::vector<std::uint8_t> body;
  Put16(body, id);
  body.push_back(0);  // not a menu button
  // The offset counts from its own position, not from the start of the body. It is known only once
  // both character records are written: each takes 8 bytes, so the body is 22 bytes long and the
  // field at 3 receives 19.
  std::size_t offset_at = body.size();
  Put16(body, 0);  // action offset, patched below
  auto record = [&](std::uint8_t states, std::uint16_t character) {
    body.push_back(states);
    Put16(body, character);
    Put16(body, 1);  // depth
    Matrix(body, 0, 0);
    body.push_back(0);  // colour transform without terms
  };
  // One record serves three states, so the up shape also defines the clickable area.
  record(0x01 | 0x02 | 0x08, up);  // up, over, hit test
  record(0x04, down);              // down
  body.push_back(0);               // end of characters
  std::uint32_t offset = static_cast<std::uint32_t>(body.size() - offset_at);
  body[offset_at] = static_cast<std::uint8_t>(offset);
  body[offset_at + 1] = static_cast<std::uint8_t>(offset >> 8);
  // This field would hold the distance to the next condition; zero says none follows.
  Put16(body, 0);        // the last condition
  body.push_back(0x08);  // OverDownToOverUp: released over the button
  body.push_back(0x00);
  body.insert(body.end(), on_release.Bytes().begin(), on_release.Bytes().end());
  body.push_back(0);  // end of actions
  Tag(34, body);      // DefineButton2
  return id;
}

void SwfMovie::Place(std::uint16_t character, std::uint16_t depth, int x, int y) {
  std::vector<std::uint8_t> body;
  body.push_back(0x02 | 0x04);  // has character, has matrix
  Put16(body, depth);
  Put16(body, character);
  Matrix(body, x * kTwips, y * kTwips);
  Tag(26, body);  // PlaceObject2
}

void SwfMovie::DoAction(const Actions& actions) {
  // The end marker goes onto a copy, so the caller's Actions stays unchanged and can be used
  // again.
  std::vector<std::uint8_t> body = actions.Bytes();
  body.push_back(0);
  Tag(12, body);
}

void SwfMovie::Filler(std::size_t bytes) {
  std::vector<std::uint8_t> body(bytes);
  // The shift term changes the pattern every 512 bytes, so the filler is not one 256-byte block
  // repeated throughout.
  for (std::size_t i = 0; i < bytes; ++i) body[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  Tag(1000, body);
}

std::uint16_t SwfMovie::DefineBinaryData(const std::vector<std::uint8_t>& data) {
  std::uint16_t id = next_id_++;
  std::vector<std::uint8_t> body;
  body.reserve(data.size() + 6);
  Put16(body, id);
  Put32(body, 0);  // reserved
  body.insert(body.end(), data.begin(), data.end());
  Tag(87, body);
  return id;
}

void SwfMovie::ShowFrame() {
  Tag(1, {});
  // The count goes into the file header, so frames must be added through this call.
  ++frames_;
}

// Works on local buffers, so the movie can be written more than once or extended afterwards.
std::vector<std::uint8_t> SwfMovie::Bytes(bool compressed) const {
  std::vector<std::uint8_t> body;
  Rect(body, 0, width_ * kTwips, 0, height_ * kTwips);
  // The rate is 8.8 fixed point with the whole part in the high byte: 12 becomes 0x0C00.
  Put16(body, static_cast<std::uint32_t>(frame_rate_ << 8));
  Put16(body, static_cast<std::uint32_t>(frames_));
  body.insert(body.end(), tags_.begin(), tags_.end());
  body.push_back(0);  // End
  body.push_back(0);
  std::vector<std::uint8_t> out = {compressed ? std::uint8_t{'C'} : std::uint8_t{'F'}, 'W', 'S',
                                   static_cast<std::uint8_t>(version_)};
  // The length covers the 8 header bytes plus the uncompressed body, even when the body is
  // deflated below.
  Put32(out, static_cast<std::uint32_t>(body.size() + 8));
  if (!compressed) {
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  // The buffer is sized for the worst case; compress2 then sets size to the bytes really used, and
  // only those are copied out.
  uLongf size = compressBound(static_cast<uLong>(body.size()));
  std::vector<std::uint8_t> packed(size);
  if (compress2(packed.data(), &size, body.data(), static_cast<uLong>(body.size()), 9) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return out;
}

}  // namespace swfwriter
