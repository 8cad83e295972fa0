// The library's printf-style formatting core. Beyond the usual conversions:
//   "^"  the argument is a getter function (BlGetter); its result is printed
//   "&"  the argument is the address of the value
//   "="  centre in the width        " "  on strings: trim and pad with one space
//   "b"  base 2                     "S", "C"  upper-cased with code page 866
//   '"' or "'"  wrap the field in double quotes
// Sizes: "l"/"r" 32-bit (default), "L"/"I64" 64-bit, "N"/"F"/"&" address,
// "w" 16-bit characters, "*" conversion character from the arguments.
// "p" reads a pointer-sized value. Floating point is not supported (-72).
// A line feed of the format is written as CR LF under mode bit 0x02.
//
// Failures go to this thread's ErrorBlock.code during a run (-73 no
// arguments, -69 null pointer, -72 bad format); a caller's pending code
// survives a successful run.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// A "^" argument: called with the conversion's flags, returns the value.
using BlGetter = uintptr_t (*)(uint32_t flags);

// One argument of an argument array (tables of error texts use these).
struct BlArg {
  enum Kind : uint8_t { kValue, kPointer, kGetter };
  Kind kind;
  uint64_t value;
  const void* pointer;
  BlGetter getter;
  constexpr BlArg(BlGetter g) : kind(kGetter), value(0), pointer(nullptr), getter(g) {}
  constexpr BlArg(const void* p) : kind(kPointer), value(0), pointer(p), getter(nullptr) {}
  constexpr BlArg(uint64_t v) : kind(kValue), value(v), pointer(nullptr), getter(nullptr) {}
  constexpr BlArg(int64_t v) : BlArg(static_cast<uint64_t>(v)) {}
  constexpr BlArg(int32_t v) : BlArg(static_cast<uint64_t>(static_cast<uint32_t>(v))) {}
  constexpr BlArg(uint32_t v) : BlArg(static_cast<uint64_t>(v)) {}
};

struct BlArgList {
  const BlArg* items;
  size_t count;
};

// Size of the shared message buffer; texts formatted into it keep at most
// BL_MESSAGE_SIZE - 1 characters.
constexpr size_t BL_MESSAGE_SIZE = 512;

// Mode bits of bl_format.
constexpr uint32_t BL_FMT_CRLF = 0x02;         // line feeds of the format become CR LF
constexpr uint32_t BL_FMT_CP1251_TO_866 = 0x10;  // translate every output character
constexpr uint32_t BL_FMT_CP866_TO_1251 = 0x20;

// Conversion flag bits (handed to getters and bl_format_number).
constexpr uint32_t BL_FF_PLUS = 0x0001;
constexpr uint32_t BL_FF_LEFT = 0x0002;
constexpr uint32_t BL_FF_CENTRE = 0x0004;
constexpr uint32_t BL_FF_SPACE = 0x0008;
constexpr uint32_t BL_FF_ALT = 0x0010;     // "#": upper-case digits, prefixes, end pointer
constexpr uint32_t BL_FF_ZERO = 0x0020;
constexpr uint32_t BL_FF_ADDRESS = 0x0040; // "&", "F", "N"
constexpr uint32_t BL_FF_GETTER = 0x0080;  // "^"
constexpr uint32_t BL_FF_QUOTE = 0x0100;
constexpr uint32_t BL_FF_64 = 0x0200;
constexpr uint32_t BL_FF_WIDE = 0x0400;
constexpr uint32_t BL_FF_NEAR = 0x0800;    // "N": for strings the plain pointer
constexpr uint32_t BL_FF_LONG = 0x1000;    // "l" given: far form of "p"
constexpr uint32_t BL_FF_UPPER = 0x2000;   // upper-case digits / letters

using BlOutput = void (*)(void* context, char c);

// The core: writes the text of `format` through `out`, one character at a
// time. Process-wide mode bits (bl_format_mode_set) are ORed into `mode`.
void bl_format(void* context, BlOutput out, const char* format, uint32_t mode, va_list args);
// The same with the arguments taken from an array; null `args` means no list.
void bl_format_array(void* context, BlOutput out, const char* format, uint32_t mode,
                     const BlArgList* args);

// Stores a new process-wide mode word, returns the previous one.
uint32_t bl_format_mode_set(uint32_t mode);
uint32_t bl_format_mode_get();

// Formats into `buffer` (null: this thread's shared message buffer, cut to
// BL_MESSAGE_SIZE - 1 characters) with CR LF translation; returns a pointer
// to the terminating zero. A caller's buffer must hold the whole text: use
// bl_vsnprintf where that is not certain.
char* bl_vsprintf(char* buffer, const char* format, va_list args);
char* bl_sprintf(char* buffer, const char* format, ...);
// The same text as bl_vsprintf (array arguments).
char* bl_sprintf_array(char* buffer, const char* format, const BlArgList* args);

// Bounded forms: at most size - 1 characters and a zero are stored (nothing
// when size is 0); the text is the same as bl_vsprintf's when it fits.
// Returns the length of the whole text, so a result >= size means it was cut.
size_t bl_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
size_t bl_snprintf(char* buffer, size_t size, const char* format, ...);
size_t bl_snprintf_array(char* buffer, size_t size, const char* format, const BlArgList* args);

// Fetches the next argument of the formatting running on this thread, as the
// conversion flags say (address, getter, 64-bit). Without a run or an argument
// list: -73 in ErrorBlock.code and 0.
uintptr_t bl_format_arg(uint32_t flags);

// Digits of `value` in `base` (2, 8, 10 or 16; BL_FF_ALT or BL_FF_UPPER give
// upper-case letters), written backwards so that they end just before
// `end` - 1, which receives the terminating zero. Returns the first digit.
char* bl_format_number(char* end, uint32_t value, uint8_t base, uint32_t flags);
char* bl_format_number64(char* end, const uint64_t* value, uint8_t base, uint32_t flags);

// Code page 866 case mapping: ASCII letters and the Cyrillic letters.
uint8_t bl_to_lower(uint8_t c);
uint8_t bl_to_upper(uint8_t c);
// Lower-cases `text` in place and returns it.
char* bl_str_lower(char* text);
