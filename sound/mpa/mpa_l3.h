// Layer III internals shared by the bit-stream and reconstruction files.
#pragma once

#include <cstdint>

#include "sound/mpa/mpa_decoder.h"

MpaFrameResult mpa_l3_frame_mpeg1(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out);
MpaFrameResult mpa_l3_frame_mpeg2(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out);
// Decodes granule slot g of the current frame into out.
void mpa_l3_decode_granule(MpaDecoder* d, uint8_t* out, int g, bool lsf);
// Dequantises channel ch of slot g from its integer lines into its line area.
void mpa_l3_reconstruct_channel(MpaDecoder* d, int g, int ch, const int32_t* ix, int nonzero);
// Stereo processing, alias reduction, filter bank and synthesis of slot g.
void mpa_l3_finish_granule(MpaDecoder* d, uint8_t* out, int g, bool lsf);
// Picks the output routine by the stream's channels and the convert setting.
void mpa_l3_choose_output(MpaDecoder* d, bool two_channels);

// Exposed for tests.
void mpa_l3_ms_stereo(float* left, int count);
void mpa_l3_intensity_mpeg1(MpaDecoder* d, int g);
void mpa_l3_intensity_mpeg2(MpaDecoder* d, int g);
void mpa_l3_antialias(float* lines, int boundaries);
inline float* mpa_l3_lines(MpaDecoder* d, int ch, int g) { return d->samples + 576 * (2 * ch + g); }
