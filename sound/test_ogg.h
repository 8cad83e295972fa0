// Test support: Ogg Vorbis files made at test time with libvorbis's encoder.
#pragma once

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ogg_test {

// A page goes into the file as its header bytes followed by its body bytes.
inline void append_page(std::vector<uint8_t>& out, const ogg_page& og) {
  out.insert(out.end(), og.header, og.header + og.header_len);
  out.insert(out.end(), og.body, og.body + og.body_len);
}

// `seconds` of tones, one per channel, encoded as one logical stream.
inline std::vector<uint8_t> encode_ogg(int channels, long rate, double seconds, int serial = 1) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  // VBR quality 0.3; EXPECT rather than ASSERT because a fatal assertion cannot be used in a
  // function returning a value.
  EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, 0.3f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  std::vector<uint8_t> out;
  ogg_packet h0, h1, h2;
  // The three header packets are flushed onto pages of their own before any audio goes in.
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  ogg_page og;
  while (ogg_stream_flush(&os, &og)) append_page(out, og);

  const long frames = static_cast<long>(rate * seconds);
  // Takes every finished block through analysis and bitrate management into packets, writing out
  // each page as it fills.
  auto drain = [&] {
    ogg_packet op;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) append_page(out, og);
      }
    }
  };
  for (long done = 0; done < frames;) {
    // Audio goes in pieces of at most 1024 frames; channel c gets a sine of 220*(c+1) Hz at 0.4,
    // its phase continued by done + i, so one second at 44100 Hz takes 43 pieces of 1024 and one
    // of 68.
    const long n = std::min(1024L, frames - done);
    float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    for (int c = 0; c < channels; ++c)
      for (long i = 0; i < n; ++i)
        buf[c][i] = static_cast<float>(0.4 * std::sin(2 * M_PI * (220.0 * (c + 1)) * (done + i) / rate));
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    done += n;
    drain();
  }
  // Writing zero frames ends the stream, so the last blocks come out; the final flush writes any
  // partly filled page.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og)) append_page(out, og);
  // The encoder state is cleared in the reverse order of its setup.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace ogg_test
