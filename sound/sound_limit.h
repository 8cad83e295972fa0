// The largest sound and music files the game reads. A longer file is
// refused from its length alone, before anything of it is read, so that a
// file with holes (which costs whoever made it no disk) can never make the
// game read gigabytes, hold them in memory, or walk them.
//
// A sound (WAV, MP3, Ogg Vorbis) of 32 MiB is three minutes of CD-quality
// stereo WAV, or more than half an hour of MP3 or Ogg at 128 kbit/s; the
// game's sounds last seconds. A sound is read whole into memory and kept
// while it is cached, so this bounds each cached sound's memory.
//
// A Standard MIDI File takes three or four bytes an event: 4 MiB holds
// more than half a million notes, hours of dense music. The music is read
// whole and walked event by event at every load; 4 MiB keeps that a matter
// of milliseconds.
#pragma once

#include <cstdint>
#include <string>

constexpr uint64_t kSoundFileLimit = uint64_t{32} << 20;
constexpr uint64_t kMusicFileLimit = uint64_t{4} << 20;

// Why a sound or music file was not read, in words for the log, from the
// errno of its open (platform/files/file_read.h): "not read: not a regular
// file", "not read: larger than <limit> bytes", or "cannot be read: " and
// the system's text.
std::string snd_read_failure(int error, uint64_t limit);
