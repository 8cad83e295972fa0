// Fuzz targets: each takes a byte string and feeds it through the public
// entry of one reader, as the game or the engine calls it (open, read
// everything, draw or decode what it yields onto a small destination). The
// same functions serve the coverage-guided fuzzers (one program per target,
// fuzz_main.cpp) and the corpus replay of the ordinary test suite.
//
// A target must never crash, trip a sanitizer, leak, hang or allocate what
// the bytes do not back; refusing the bytes is always fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vr_fuzz {

using TargetFn = void (*)(const uint8_t* data, size_t size);

// Every target by name (the name of its source file and its program).
#define VR_FUZZ_TARGETS(X)                                                                              \
  X(bmp_dib) X(record_heap) X(lz_pack) X(log_settings) X(zip_member) X(stream_buffer) X(stream)         \
  X(stream_header) X(config) X(font) X(frame_file) X(tga) X(jpeg) X(image_file) X(rw_image)             \
  X(alpha_image) X(rle8_image) X(wav) X(ogg) X(mp3) X(midi) X(mpeg_audio)

#define VR_FUZZ_DECLARE(name) void name(const uint8_t* data, size_t size);
VR_FUZZ_TARGETS(VR_FUZZ_DECLARE)
#undef VR_FUZZ_DECLARE

struct Target {
  const char* name;
  TargetFn run;
};
// The table of every target, ended by {nullptr, nullptr}.
extern const Target kTargets[];

// Once per process before the first input: message boxes answered (Ignore,
// OK...) without being shown, so a reported error never waits for a click.
void init();

// A scratch directory of this process, in memory where the system has a
// tmpfs (/dev/shm), removed at exit.
const std::string& scratch_dir();
// Writes the bytes as the file `name` in the scratch directory; its path.
std::string scratch_file(const char* name, const uint8_t* data, size_t size);
// Removes the file `name` from the scratch directory, if there.
void scratch_remove(const char* name);

// A small hash of the bytes, for choosing among ways of calling a reader
// (draw modes, output options) so that the fuzzer reaches them all.
uint32_t choice(const uint8_t* data, size_t size);

}  // namespace vr_fuzz
