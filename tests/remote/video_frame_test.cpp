// The video channel's header and acknowledgement bytes, the receiver's limits and the JPEG check.
#include "remote/video_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::remote {
namespace {

// FF D8, an APP0 segment, a start-of-frame segment of the given marker and size, a scan start,
// one byte of data and FF D9.
std::vector<std::uint8_t> jpeg(std::uint16_t width, std::uint16_t height, std::uint8_t sof = 0xC0,
                               std::size_t padding = 0) {
  // FF D8, then an APP0 segment whose length 6 counts its own two length bytes plus the four of
  // JFIF, so the next marker starts at offset 10, where the table below inserts its extra bytes.
  std::vector<std::uint8_t> out{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'};
  if (padding > 0) {
    // Comment segments that push the start of frame further back.
    while (padding > 0) {
      // Segment lengths count their own two bytes, so chunks stop at 65000 to keep chunk+2 within
      // 16 bits; a padding of 70000 gives one 65000-byte and one 5000-byte comment.
      const std::size_t chunk = std::min<std::size_t>(padding, 65000);
      out.insert(out.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((chunk + 2) >> 8),
                             static_cast<std::uint8_t>((chunk + 2) & 0xFF)});
      out.insert(out.end(), chunk, 0x20);
      padding -= chunk;
    }
  }
  // Start-of-frame of length 11: precision 8, then height and width big-endian, then one component
  // with its id, sampling and table bytes.
  out.insert(out.end(), {0xFF, sof, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(height >> 8),
                         static_cast<std::uint8_t>(height & 0xFF),
                         static_cast<std::uint8_t>(width >> 8),
                         static_cast<std::uint8_t>(width & 0xFF), 0x01, 0x01, 0x11, 0x00});
  // A scan start whose length of 2 holds no parameters, one data byte, then FF D9 as the last two
  // bytes.
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02, 0x55, 0xFF, 0xD9});
  return out;
}

TEST(VideoFrame, HeaderAndAcknowledgementBytes) {
  const VideoFrameHeader header{0x01020304, 1280, 720, 0x1122334455667788};
  const FrameHeaderBytes bytes = encode_frame_header(header);
  // Big-endian throughout: length 0x01020304, width 1280 as 05 00, height 720 as 02 D0, then the
  // eight sequence bytes.
  EXPECT_EQ(bytes, (FrameHeaderBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x02, 0xD0, 0x11, 0x22,
                                     0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(decode_frame_header(bytes), header);
  // The acknowledgement is only the sequence, as eight big-endian bytes.
  EXPECT_EQ(encode_frame_ack(0x1122334455667788),
            (FrameAckBytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(decode_frame_ack(encode_frame_ack(42)), 42u);
}

TEST(VideoFrame, ReceiverLimits) {
  struct Case {
    VideoFrameHeader header;
    bool accepted;
  };
  // Each limit is bracketed: lengths 4 and 2097152 pass while 3 and 2097153 fail; 1920x1080 passes
  // while 1921, 1081 or a zero side fails; and sequence 1 fails against the 0 passed below.
  const Case cases[] = {
      {{4, 1, 1, 0}, true},          {{2097152, 1920, 1080, 0}, true},
      {{100, 1280, 720, 1}, false},  {{100, 0, 720, 0}, false},
      {{100, 1921, 720, 0}, false},  {{100, 1280, 1081, 0}, false},
      {{100, 1280, 0, 0}, false},    {{3, 1280, 720, 0}, false},
      {{2097153, 1280, 720, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_header_acceptable(c.header, 0), c.accepted)
        << c.header.length << " " << c.header.width << "x" << c.header.height << " #"
        << c.header.sequence;
  }
}

TEST(VideoFrame, JpegCheckTable) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::uint32_t width;
    std::uint32_t height;
    std::string_view sentence;  // empty: passes
  };
  auto no_end = jpeg(1280, 720);
  // Overwrites the final D9, so the data no longer ends in FF D9.
  no_end.back() = 0x00;
  auto bad_marker = jpeg(1280, 720);
  // The byte after FF D8 is no longer FF, so the first marker is malformed.
  bad_marker[2] = 0x00;
  auto scan_first = jpeg(1280, 720);
  // A scan start before the frame header: the walk stops there.
  scan_first.insert(scan_first.begin() + 10, {0xFF, 0xDA, 0x00, 0x02});
  auto fill_bytes = jpeg(1280, 720);
  // FF FF just before the start-of-frame marker, as fill bytes that the walk must skip for this
  // case to pass.
  fill_bytes.insert(fill_bytes.begin() + 10, {0xFF, 0xFF});
  // "too large" is one byte over the 2097152 the receiver accepts; "truncated segment" declares a
  // start-of-frame length of 0x4000 with only two bytes after it.
  const Case cases[] = {
      {"baseline", jpeg(1280, 720), 1280, 720, ""},
      {"progressive", jpeg(1280, 720, 0xC2), 1280, 720, ""},
      {"extended", jpeg(1280, 720, 0xC1), 1280, 720, ""},
      {"fill bytes", fill_bytes, 1280, 720, ""},
      {"other size", jpeg(1280, 720), 1280, 719, "Dimensões JPEG incompatíveis."},
      {"no FF D9", no_end, 1280, 720, "Quadro remoto inválido."},
      {"too wide", jpeg(1921, 720), 1921, 720, "Quadro remoto inválido."},
      {"too high", jpeg(1280, 1081), 1280, 1081, "Quadro remoto inválido."},
      {"too large", std::vector<std::uint8_t>(2097153, 0xFF), 1, 1, "Quadro remoto inválido."},
      {"first marker byte", bad_marker, 1280, 720, "Cabeçalho JPEG inválido."},
      {"behind the scan", scan_first, 1280, 720, "O quadro remoto não contém dimensões válidas."},
      {"beyond 65536 bytes", jpeg(1280, 720, 0xC0, 70000), 1280, 720,
       "O quadro remoto não contém dimensões válidas."},
      {"no frame header", {0xFF, 0xD8, 0xFF, 0xD9}, 1, 1,
       "O quadro remoto não contém dimensões válidas."},
      {"truncated segment", {0xFF, 0xD8, 0xFF, 0xC0, 0x40, 0x00, 0xFF, 0xD9}, 1, 1,
       "O quadro remoto não contém dimensões válidas."},
  };
  for (const auto& c : cases) {
    const auto checked = check_jpeg_frame(c.width, c.height, c.data);
    if (c.sentence.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().sentence();
    } else {
      // The assertion ends the case on an unexpected pass, so error() is read only from a failed
      // result.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().sentence(), c.sentence) << c.what;
    }
  }
}

}  // namespace
}  // namespace kivo::remote
