#include "rfb_client.h"

#include <array>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/tcp.h"

namespace kivo::bench {
namespace {

constexpr platform::Ipv4Number loopback = 0x7F000001;

class Connection {
 public:
  explicit Connection(platform::TcpSocket socket) : socket_(std::move(socket)) {}

  bool read(std::uint8_t* data, std::size_t size) {
    return static_cast<bool>(socket_.read_exact(std::span<std::uint8_t>(data, size)));
  }
  bool skip(std::size_t size) {
    buffer_.resize(std::min<std::size_t>(size, 1 << 20));
    while (size > 0) {
      const std::size_t part = std::min(size, buffer_.size());
      if (!read(buffer_.data(), part)) return false;
      size -= part;
    }
    return true;
  }
  std::uint8_t u8() {
    std::uint8_t v = 0;
    ok_ = ok_ && read(&v, 1);
    return v;
  }
  std::uint16_t u16() {
    std::uint8_t v[2] = {};
    ok_ = ok_ && read(v, 2);
    return static_cast<std::uint16_t>((v[0] << 8) | v[1]);
  }
  std::uint32_t u32() {
    std::uint8_t v[4] = {};
    ok_ = ok_ && read(v, 4);
    return (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) | v[3];
  }
  bool write(const std::vector<std::uint8_t>& bytes) {
    return static_cast<bool>(socket_.write_all(std::span<const std::uint8_t>(bytes)));
  }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

 private:
  platform::TcpSocket socket_;
  std::vector<std::uint8_t> buffer_;
  bool ok_ = true;
};

std::vector<std::uint8_t> update_request(bool incremental, std::uint16_t width, std::uint16_t height) {
  return {3, static_cast<std::uint8_t>(incremental ? 1 : 0), 0, 0, 0, 0,
          static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
          static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height)};
}

void put_s32(std::vector<std::uint8_t>& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// Tight with JPEG at the given quality and 2×2 chroma subsampling, as our frames are, then
// CopyRect and Raw. The fine quality and subsampling pseudo-encodings say so exactly to servers
// that know them; the coarse quality level 5 (JPEG quality 77 with 2×2 subsampling in the common
// tables) to those that do not.
std::vector<std::uint8_t> set_encodings(int jpeg_quality) {
  const std::int32_t encodings[] = {
      7,                      // Tight
      1,                      // CopyRect
      0,                      // Raw
      -512 + jpeg_quality,    // fine JPEG quality
      -767,                   // 2×2 chroma subsampling
      -32 + 5,                // JPEG quality level 5
      -256 + 1,               // compression level 1: fast zlib for what is not JPEG
  };
  std::vector<std::uint8_t> out = {2, 0, 0, static_cast<std::uint8_t>(std::size(encodings))};
  for (const auto e : encodings) put_s32(out, e);
  return out;
}

// Version, security "None", shared session, our pixel format and encodings; the framebuffer's
// size, or nothing.
bool handshake(Connection& c, std::uint16_t& width, std::uint16_t& height, int tight_jpeg_quality,
               std::string& error) {
  std::array<std::uint8_t, 12> version{};
  if (!c.read(version.data(), version.size()) ||
      std::memcmp(version.data(), "RFB 003.", 8) != 0) {
    error = "not an RFB server";
    return false;
  }
  const std::string ours = "RFB 003.008\n";
  if (!c.write({ours.begin(), ours.end()})) return false;
  const std::uint8_t count = c.u8();
  if (count == 0) {
    error = "server refused the connection";
    return false;
  }
  bool none = false;
  for (int i = 0; i < count; ++i) {
    none = c.u8() == 1 || none;
  }
  if (!none || !c.write({1}) || c.u32() != 0) {
    error = "no unauthenticated access";
    return false;
  }
  if (!c.write({1})) return false;  // shared
  width = c.u16();
  height = c.u16();
  std::uint8_t format[16];
  c.read(format, sizeof format);
  c.skip(c.u32());  // name
  const std::vector<std::uint8_t> set_format = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255,
                                                16, 8, 0, 0, 0, 0};
  return c.ok() && c.write(set_format) && c.write(set_encodings(tight_jpeg_quality));
}

// Tight's compact length: 7 bits a byte, low first, at most three bytes.
std::size_t compact_length(Connection& c, std::size_t& header) {
  std::size_t length = 0;
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t b = c.u8();
    ++header;
    length |= std::size_t{static_cast<std::uint8_t>(b & (i == 2 ? 0xFF : 0x7F))} << (7 * i);
    if (i == 2 || (b & 0x80) == 0) break;
  }
  return length;
}

// One Tight rectangle's bytes after its header, skipped without decoding. Pixels travel as three
// bytes (32-bit true colour of depth 24).
std::size_t skip_tight(Connection& c, std::uint16_t w, std::uint16_t h, RfbPull& pull) {
  constexpr std::size_t tpixel = 3;
  std::size_t header = 1;
  const std::uint8_t control = c.u8();
  const int kind = control >> 4;
  std::size_t data = 0;
  if (kind == 8) {  // fill
    data = tpixel;
  } else if (kind == 9) {  // JPEG
    data = compact_length(c, header);
    ++pull.jpeg_rectangles;
  } else if (kind < 8) {  // basic: an optional filter, then zlib data (or raw when small)
    std::size_t raw = std::size_t{w} * h * tpixel;
    if ((kind & 4) != 0) {
      const std::uint8_t filter = c.u8();
      ++header;
      if (filter == 1) {  // palette
        const std::size_t colours = std::size_t{c.u8()} + 1;
        ++header;
        if (!c.skip(colours * tpixel)) c.fail();
        header += colours * tpixel;
        raw = colours == 2 ? std::size_t{(w + 7u) / 8u} * h : std::size_t{w} * h;
      }
    }
    data = raw < 12 ? raw : compact_length(c, header);
  } else {
    c.fail();
    return 0;
  }
  if (!c.skip(data)) c.fail();
  return header + data;
}

// One framebuffer update after its type byte.
bool read_update(Connection& c, RfbPull& pull) {
  c.u8();
  const std::uint16_t rects = c.u16();
  for (std::uint16_t i = 0; i < rects && c.ok(); ++i) {
    c.u16();
    c.u16();
    const std::uint16_t w = c.u16();
    const std::uint16_t h = c.u16();
    const auto encoding = static_cast<std::int32_t>(c.u32());
    std::size_t bytes = 0;
    if (encoding == 0) {
      bytes = std::size_t{w} * h * 4;
      if (!c.skip(bytes)) c.fail();
    } else if (encoding == 1) {
      bytes = 4;
      if (!c.skip(bytes)) c.fail();
    } else if (encoding == 7) {
      bytes = skip_tight(c, w, h, pull);
    } else {
      c.fail();  // never asked for
      break;
    }
    pull.bytes += bytes;
    ++pull.rectangles;
  }
  return c.ok();
}

}  // namespace

RfbPull pull_rfb_updates(std::uint16_t port, std::chrono::seconds duration,
                         const std::function<void()>& ready, int tight_jpeg_quality) {
  RfbPull pull;
  std::optional<platform::TcpSocket> socket;
  for (int attempt = 0; attempt < 100 && !socket; ++attempt) {
    if (auto s = platform::TcpSocket::connect(loopback, loopback, port, std::chrono::seconds(1))) {
      socket = std::move(*s);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!socket) {
    pull.error = "no VNC server on loopback";
    return pull;
  }
  // A still desktop may send no update for the whole run.
  socket->set_receive_timeout(duration + std::chrono::seconds(5));
  Connection c(std::move(*socket));
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  if (!handshake(c, width, height, tight_jpeg_quality, pull.error)) {
    if (pull.error.empty()) pull.error = "handshake failed";
    return pull;
  }
  ready();
  const auto start = std::chrono::steady_clock::now();
  bool ok = c.write(update_request(false, width, height));
  while (ok && std::chrono::steady_clock::now() - start < duration) {
    switch (c.u8()) {
      case 0:
        ok = read_update(c, pull) && c.write(update_request(true, width, height));
        ++pull.updates;
        break;
      case 1: {  // colour map entries
        c.u8();
        c.u16();
        ok = c.skip(std::size_t{c.u16()} * 6);
        break;
      }
      case 2:  // bell
        break;
      case 3: {  // cut text
        std::uint8_t pad[3];
        c.read(pad, 3);
        ok = c.skip(c.u32());
        break;
      }
      default:
        ok = false;
    }
    ok = ok && c.ok();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  pull.seconds = std::chrono::duration<double>(elapsed).count();
  // Waiting past the run for an update that never came is how a still desktop's run ends.
  if (!ok && elapsed < duration) pull.error = "connection ended";
  return pull;
}

}  // namespace kivo::bench
