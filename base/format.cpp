/*
 * Formats printf-style text with this library's own conversions and sends every character to a
 * BlOutput callback, taking arguments either from a va_list or from a BlArgList array. run parses
 * each conversion (flags, width, precision, size letters, conversion character), pulls its
 * arguments through an ArgSource and builds the field text, which write_field pads and passes to
 * Writer for code-page translation and CR insertion. Failures are recorded in the thread's
 * ErrorBlock code instead of being raised, and the caller's earlier code wins over them. The
 * sprintf-style wrappers choose where the text goes: a caller buffer, this thread's message
 * buffer, or a bounded buffer that still counts the whole length.
 */
#include "base/format.h"

#include <atomic>
#include <cstring>

#include "base/error.h"

namespace {

// Where the arguments of one run come from: a va_list or an array.
class ArgSource {
 public:
  virtual ~ArgSource() = default;
  // A va_list carries no count, so a VaSource always reports a list present and never reports
  // running out.
  virtual bool has_list() const { return true; }
  virtual bool exhausted() const { return false; }
  virtual uint32_t u32() = 0;
  virtual uint64_t u64() = 0;
  virtual const void* ptr() = 0;
  virtual BlGetter getter() = 0;
};

class VaSource final : public ArgSource {
 public:
  // The source works on its own copy, ended in the destructor, so the run does not move the
  // caller's va_list.
  explicit VaSource(va_list args) { va_copy(ap_, args); }
  ~VaSource() override { va_end(ap_); }
  uint32_t u32() override { return va_arg(ap_, uint32_t); }
  uint64_t u64() override { return va_arg(ap_, uint64_t); }
  const void* ptr() override { return va_arg(ap_, const void*); }
  BlGetter getter() override { return va_arg(ap_, BlGetter); }

 private:
  va_list ap_;
};

class ArraySource final : public ArgSource {
 public:
  explicit ArraySource(const BlArgList* list) : list_(list) {}
  bool has_list() const override { return list_ != nullptr; }
  // Empty when there is no list, no items, or every item was taken; from then on reads give 0 or
  // null instead of indexing past count.
  bool exhausted() const override { return !list_ || next_ >= list_->count || !list_->items; }
  uint32_t u32() override { return static_cast<uint32_t>(u64()); }
  // A pointer entry reads as its address and any other entry as its value; u32 keeps the low 32
  // bits of this.
  uint64_t u64() override {
    const BlArg* a = take();
    if (!a) return 0;
    return a->kind == BlArg::kPointer ? reinterpret_cast<uintptr_t>(a->pointer) : a->value;
  }
  const void* ptr() override {
    const BlArg* a = take();
    if (!a) return nullptr;
    if (a->kind == BlArg::kPointer) return a->pointer;
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(a->value));
  }
  // Taking a non-getter entry as a getter gives null, which fetch turns into BL_E_NULL_POINTER.
  BlGetter getter() override {
    const BlArg* a = take();
    return a && a->kind == BlArg::kGetter ? a->getter : nullptr;
  }

 private:
  const BlArg* take() { return exhausted() ? nullptr : &list_->items[next_++]; }
  const BlArgList* list_;
  size_t next_ = 0;
};

// The source of the run in progress on this thread, so that a getter called by that run can fetch
// further arguments through bl_format_arg; run saves and restores the outer one, so nested runs
// each see their own.
thread_local ArgSource* t_args = nullptr;
// Process-wide mode bits ORed into the mode of every run.
std::atomic<uint32_t> g_mode{0};

// Keeps only the first failure of a run, since run clears the code before it starts.
void set_failure(int32_t code) {
  ErrorBlock* b = bl_error_block();
  if (b->code == 0) b->code = code;
}

// Code pages 1251 and 866 differ in where the Cyrillic letters stand; the
// box-drawing characters of 866 have no 1251 counterpart.
struct CodePageTables {
  uint8_t to866[256];
  uint8_t to1251[256];
  CodePageTables() {
    // Every byte of the upper half starts as '?' and the Cyrillic ranges are then overwritten:
    // 1251's 0xC0 (А) becomes 866's 0x80, and 1251's 0xF0 (р) becomes 866's 0xE0, which maps back
    // to 0xF0.
    for (int i = 0; i < 256; ++i) to866[i] = to1251[i] = static_cast<uint8_t>(i < 128 ? i : '?');
    for (int i = 0; i < 32; ++i) {
      to866[0xC0 + i] = static_cast<uint8_t>(0x80 + i);  // А..Я
      to1251[0x80 + i] = static_cast<uint8_t>(0xC0 + i);
    }
    for (int i = 0; i < 16; ++i) {
      to866[0xE0 + i] = static_cast<uint8_t>(0xA0 + i);  // а..п
      to1251[0xA0 + i] = static_cast<uint8_t>(0xE0 + i);
      to866[0xF0 + i] = static_cast<uint8_t>(0xE0 + i);  // р..я
      to1251[0xE0 + i] = static_cast<uint8_t>(0xF0 + i);
    }
    to866[0xA8] = 0xF0;  // Ё
    to866[0xB8] = 0xF1;  // ё
    to1251[0xF0] = 0xA8;
    to1251[0xF1] = 0xB8;
    // The box-drawing range 0xB0..0xDF of 866 becomes ASCII lookalikes: the two verticals '|', the
    // two horizontals and the shade blocks '_', every other junction '+'.
    for (int c = 0xB0; c <= 0xDF; ++c) {
      bool vertical = c == 0xB3 || c == 0xBA;
      bool horizontal = c == 0xC4 || c == 0xCD;
      bool shade = c <= 0xB2 || c >= 0xDB;
      to1251[c] = vertical ? '|' : (horizontal || shade) ? '_' : '+';
    }
  }
};

// Built once, on first use, as a function-local static.
const CodePageTables& cp_tables() {
  static const CodePageTables t;
  return t;
}

// The output side of one run: translation and the CR before LF.
struct Writer {
  void* context;
  BlOutput out;
  uint32_t mode;
  uint32_t count = 0;  // characters written, for "n"
  // 1251-to-866 is applied before 866-to-1251, so with both bits set a byte goes through both
  // tables; count also counts an inserted '\r', which is what "n" stores.
  void put(char c) {
    uint8_t u = static_cast<uint8_t>(c);
    if (mode & BL_FMT_CP1251_TO_866) u = cp_tables().to866[u];
    if (mode & BL_FMT_CP866_TO_1251) u = cp_tables().to1251[u];
    out(context, static_cast<char>(u));
    ++count;
  }
  void repeat(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) put(c);
  }
};

struct Spec {
  uint32_t flags = 0;
  long width = 0;
  // -1 means no precision was given.
  long precision = -1;
  char conv = 0;
};

// A conversion's text: a byte string, or 16-bit units printed as their low byte.
struct Text {
  const char* narrow = nullptr;
  const char16_t* wide = nullptr;
  size_t length = 0;
  // A 16-bit unit is printed as its low byte only, so anything above 0xFF loses its high byte.
  char at(size_t i) const { return narrow ? narrow[i] : static_cast<char>(wide[i] & 0xFF); }
};

// Fetches one integer-sized argument: a getter's result, a value read through a pointer argument
// ("&"), or the argument itself. Without an argument, or with a null getter or address, it records
// the failure and gives 0. A 32-bit result is widened only when BL_FF_64 or pointer_sized asks for
// it.
uint64_t fetch(ArgSource& src, uint32_t flags, bool pointer_sized) {
  if (!src.has_list() || src.exhausted()) {
    set_failure(BL_E_END_OF_DATA);
    return 0;
  }
  bool wide = (flags & BL_FF_64) || pointer_sized;
  if (flags & BL_FF_GETTER) {
    BlGetter g = src.getter();
    if (!g) {
      set_failure(BL_E_NULL_POINTER);
      return 0;
    }
    uint64_t v = g(flags);
    return wide ? v : static_cast<uint32_t>(v);
  }
  if (flags & BL_FF_ADDRESS) {
    const void* p = src.ptr();
    if (!p) {
      set_failure(BL_E_NULL_POINTER);
      return 0;
    }
    if (pointer_sized) {
      uintptr_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    if (flags & BL_FF_64) {
      uint64_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  if (pointer_sized) return reinterpret_cast<uintptr_t>(src.ptr());
  return (flags & BL_FF_64) ? src.u64() : src.u32();
}

// The string pointer of "s": plain (also with "N"), read from an address
// ("&", "F") or a getter's result.
const void* fetch_string(ArgSource& src, uint32_t flags) {
  if (!src.has_list() || src.exhausted()) {
    set_failure(BL_E_END_OF_DATA);
    return nullptr;
  }
  if (flags & BL_FF_GETTER) return reinterpret_cast<const void*>(fetch(src, flags, true));
  // "N" also sets BL_FF_ADDRESS, but with it the argument is the string pointer itself rather than
  // an address to read it from.
  if ((flags & BL_FF_ADDRESS) && !(flags & BL_FF_NEAR)) {
    const void* p = src.ptr();
    if (!p) {
      set_failure(BL_E_NULL_POINTER);
      return nullptr;
    }
    const void* s;
    std::memcpy(&s, p, sizeof s);
    return s;
  }
  return src.ptr();
}

// Writes the digits backwards, putting the terminating zero at end - 1, so `end` must lie past
// room for every digit plus that zero; 0 still gives "0". BL_FF_ALT also selects upper-case
// letters, so "%#x" of 255 gives "0xFF".
char* digits(char* end, uint64_t value, uint8_t base, uint32_t flags) {
  const char* set = (flags & (BL_FF_ALT | BL_FF_UPPER)) ? "0123456789ABCDEF" : "0123456789abcdef";
  char* p = end - 1;
  *p = '\0';
  do {
    *--p = set[value % base];
    value /= base;
  } while (value != 0);
  return p;
}

// Applies a one-letter size to the flags; false when `c` is not one.
bool apply_size(char c, uint32_t& flags) {
  // The last size letter wins: "Ll" is 32-bit long, "lL" is 64-bit.
  switch (c) {
    case 'l': flags = (flags | BL_FF_LONG) & ~BL_FF_64; return true;
    case 'r': flags &= ~BL_FF_64; return true;
    case 'L': flags |= BL_FF_64; return true;
    case 'N': flags |= BL_FF_ADDRESS | BL_FF_NEAR; return true;
    case 'F':
    case '&': flags |= BL_FF_ADDRESS; return true;
    case '^': flags |= BL_FF_GETTER; return true;
    case 'w': flags |= BL_FF_WIDE; return true;
    default: return false;
  }
}

// Writes one field: fill, prefix, quotes, text.
void write_field(Writer& w, const Spec& s, const char* prefix, const Text& text, bool upper) {
  // Example: width 10, prefix "-", text "42": used is 3 and fill 7, all of it on the left when
  // right-justified, 3 left and 4 right when centred, all on the right when left-justified; with
  // the zero flag the zeros follow the prefix, giving "-000000042". Quotes are not counted in
  // used, so a quoted field comes out two wider.
  size_t plen = std::strlen(prefix);
  size_t used = plen + text.length;
  size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  size_t fill = width > used ? width - used : 0;
  size_t left = (s.flags & BL_FF_LEFT) ? 0 : (s.flags & BL_FF_CENTRE) ? fill / 2 : fill;
  if (s.flags & BL_FF_ZERO) {
    for (size_t i = 0; i < plen; ++i) w.put(prefix[i]);
    w.repeat('0', left);
  } else {
    w.repeat(' ', left);
    for (size_t i = 0; i < plen; ++i) w.put(prefix[i]);
  }
  if (s.flags & BL_FF_QUOTE) w.put('"');
  for (size_t i = 0; i < text.length; ++i) {
    char c = text.at(i);
    w.put(upper ? static_cast<char>(bl_to_upper(static_cast<uint8_t>(c))) : c);
  }
  if (s.flags & BL_FF_QUOTE) w.put('"');
  w.repeat(' ', fill - left);
}

void run(void* context, BlOutput out, const char* format, uint32_t mode, ArgSource& src) {
  ErrorBlock* block = bl_error_block();
  // The caller's code is saved and cleared so that this run's failures are seen on their own; it
  // is put back at the end only when it was nonzero, so a failure here shows only to a caller that
  // had no code.
  const int32_t saved = block->code;
  block->code = 0;
  ArgSource* outer = t_args;
  t_args = &src;
  Writer w{context, out, mode | g_mode.load(std::memory_order_relaxed)};

  bool last_was_cr = false;
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      // In CRLF mode a '\r' goes before each '\n' of the format unless the preceding format byte
      // was '\r': "a\nb" becomes "a\r\nb", "a\r\nb" stays as it is. A conversion in between resets
      // this.
      if (*p == '\n' && (w.mode & BL_FMT_CRLF) && !last_was_cr) w.put('\r');
      last_was_cr = *p == '\r';
      w.put(*p++);
      continue;
    }
    last_was_cr = false;
    ++p;
    Spec s;
    // Flags.
    for (;; ++p) {
      switch (*p) {
        case '+': s.flags |= BL_FF_PLUS; continue;
        case '-': s.flags |= BL_FF_LEFT; continue;
        case '=': s.flags |= BL_FF_CENTRE; continue;
        case ' ': s.flags |= BL_FF_SPACE; continue;
        case '#': s.flags |= BL_FF_ALT; continue;
        case '0': s.flags |= BL_FF_ZERO; continue;
        case '&': s.flags |= BL_FF_ADDRESS; continue;
        case '^': s.flags |= BL_FF_GETTER; continue;
        case '"':
        case '\'': s.flags |= BL_FF_QUOTE; continue;
        default: break;
      }
      break;
    }
    // Width.
    if (*p == '*') {
      ++p;
      int32_t v = static_cast<int32_t>(fetch(src, 0, false));
      if (v < 0) {
        s.flags |= BL_FF_LEFT;
        // A negative '*' width means left-justified; INT32_MIN would overflow on negation, so it
        // becomes INT32_MAX.
        v = v == INT32_MIN ? INT32_MAX : -v;
      }
      s.width = v;
    } else {
      while (*p >= '0' && *p <= '9') {
        // Digits past the cap are skipped, so a written width stays at most 999999.
        if (s.width < 100000) s.width = s.width * 10 + (*p - '0');
        ++p;
      }
    }
    // Precision.
    if (*p == '.') {
      ++p;
      s.precision = 0;
      if (*p == '*') {
        ++p;
        int32_t v = static_cast<int32_t>(fetch(src, 0, false));
        // A negative '*' precision counts as none.
        s.precision = v < 0 ? -1 : v;
      } else {
        while (*p >= '0' && *p <= '9') {
          if (s.precision < 100000) s.precision = s.precision * 10 + (*p - '0');
          ++p;
        }
      }
      // A precision also widens the field: "%.3s" of "ab" is padded to three characters.
      if (s.precision > s.width) s.width = s.precision;
    }
    // Sizes, then the conversion character ("*" takes it from the arguments,
    // and a size letter found there applies like one in the format).
    for (;;) {
      // "I64" selects 64-bit values, as in "%I64d".
      if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        s.flags |= BL_FF_64;
        p += 3;
        continue;
      }
      if (apply_size(*p, s.flags)) {
        ++p;
        continue;
      }
      if (*p == '*') {
        ++p;
        // A '*' here takes the conversion character from the low byte of an argument; a size
        // letter taken this way applies and the loop goes on with the next format byte, while a
        // zero or '*' ends the run as a bad format.
        char c = static_cast<char>(fetch(src, 0, false) & 0xFF);
        if (c != '*' && apply_size(c, s.flags)) continue;
        if (c == 0 || c == '*') goto bad_format;
        s.conv = c;
        break;
      }
      if (*p == '\0') goto bad_format;
      s.conv = *p++;
      break;
    }
  {
    const char c = s.conv;
    // Floating-point conversions are not supported and end the run as a bad format.
    if (c == 'e' || c == 'f' || c == 'g' || c == 'E' || c == 'G' || c == 'R') goto bad_format;

    // Room for the digits of any number, a repeated character (at most 511) or a trimmed string
    // with its two spaces, plus the zero.
    char buf[512];
    char* end = buf + sizeof buf;
    const char* prefix = "";
    Text text;
    bool upper = false;
    bool write = true;

    switch (c) {
      case 'd':
      case 'i': {
        uint64_t raw = fetch(src, s.flags, false);
        int64_t v = (s.flags & BL_FF_64) ? static_cast<int64_t>(raw)
                                          : static_cast<int64_t>(static_cast<int32_t>(raw));
        // Negating through uint64_t keeps INT64_MIN exact: its magnitude 2^63 fits.
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        prefix = v < 0 ? "-" : (s.flags & BL_FF_PLUS) ? "+" : (s.flags & BL_FF_SPACE) ? " " : "";
        text.narrow = digits(end, mag, 10, s.flags);
        text.length = std::strlen(text.narrow);
        break;
      }
      case 'u':
      case 'o':
      case 'b':
      case 'x':
      case 'X':
      case 'p':
      case 'P': {
        const bool ptr = c == 'p' || c == 'P';
        // Pointers are always padded with zeros rather than spaces.
        if (ptr) s.flags |= BL_FF_ZERO;
        uint64_t v = fetch(src, s.flags, ptr);
        uint8_t base = c == 'u' ? 10 : c == 'o' ? 8 : c == 'b' ? 2 : 16;
        uint32_t df = s.flags | ((c == 'X' || c == 'P') ? BL_FF_UPPER : 0);
        // Example: 0x12345678 printed with "lp" gives the low word padded to eight digits, then
        // ':', then the high word padded to four, "0000:12345678", built downwards inside buf.
        if (ptr && (s.flags & BL_FF_LONG)) {
          // Far form: at least four digits, ":" and the low eight digits.
          char* lo = digits(end, v & 0xFFFFFFFFu, 16, df);
          char* q = lo;
          while (end - 1 - q < 8) *--q = '0';
          *--q = ':';
          char hi_buf[32];
          char* hi = digits(hi_buf + sizeof hi_buf, v >> 32, 16, df);
          size_t hl = std::strlen(hi);
          for (size_t k = hl; k < 4; ++k) *--q = '0';
          q -= hl;
          std::memcpy(q, hi, hl);
          text.narrow = q;
        } else {
          text.narrow = digits(end, v, base, df);
        }
        text.length = std::strlen(text.narrow);
        if ((s.flags & BL_FF_ALT) && c == 'o') prefix = "0";
        // Only hex values other than zero get "0x", and it stays lower-case even with 'X'.
        if ((s.flags & BL_FF_ALT) && base == 16 && v != 0) prefix = "0x";
        break;
      }
      case 'c':
      case 'C': {
        uint32_t v = static_cast<uint32_t>(fetch(src, s.flags, false));
        upper = c == 'C';
        // Character code 26 prints as "<eof>" rather than as a raw byte.
        if (v == 26) {
          text.narrow = "<eof>";
          text.length = 5;
        } else {
          // A precision repeats the character that many times, capped at 511.
          size_t n = s.precision >= 0 ? static_cast<size_t>(s.precision) : 1;
          if (n > sizeof buf - 1) n = sizeof buf - 1;
          std::memset(buf, static_cast<int>(v & 0xFF), n);
          text.narrow = buf;
          text.length = n;
        }
        break;
      }
      case 's':
      case 'S': {
        upper = c == 'S';
        const void* str = fetch_string(src, s.flags);
        const void* str_end = nullptr;
        // With '#' the next argument is the end pointer of the string; an end before the start
        // falls back to the zero-terminated length.
        if (s.flags & BL_FF_ALT) str_end = src.has_list() && !src.exhausted() ? src.ptr() : nullptr;
        if (!str) {
          text.narrow = "NULL";
          text.length = 4;
        } else if (s.flags & BL_FF_WIDE) {
          text.wide = static_cast<const char16_t*>(str);
          if (str_end && str_end >= str)
            text.length = static_cast<size_t>(static_cast<const char16_t*>(str_end) - text.wide);
          else
            while (text.wide[text.length]) ++text.length;
        } else {
          text.narrow = static_cast<const char*>(str);
          if (str_end && str_end >= str)
            text.length = static_cast<size_t>(static_cast<const char*>(str_end) - text.narrow);
          else
            text.length = std::strlen(text.narrow);
        }
        // Example: "  ab \n" becomes " ab "; the cap of 509 keeps the two spaces within the 511
        // usable bytes of buf. Trimming comes before the precision cut, which may remove the
        // closing space.
        if ((s.flags & BL_FF_SPACE) && str) {
          // Trim blanks and control characters, then one space on each side.
          size_t a = 0, b = text.length;
          while (a < b && static_cast<uint8_t>(text.at(a)) <= 32) ++a;
          while (b > a && static_cast<uint8_t>(text.at(b - 1)) <= 32) --b;
          if (b - a > 509) b = a + 509;
          size_t n = 0;
          buf[n++] = ' ';
          for (size_t k = a; k < b; ++k) buf[n++] = text.at(k);
          buf[n++] = ' ';
          text = Text{};
          text.narrow = buf;
          text.length = n;
        }
        if (s.precision >= 0 && static_cast<size_t>(s.precision) < text.length)
          text.length = static_cast<size_t>(s.precision);
        break;
      }
      // Stores the count of characters written so far as a 32-bit int, only when no failure came
      // before, and writes no field.
      case 'n': {
        uint64_t v = fetch(src, s.flags, true);
        void* target = reinterpret_cast<void*>(static_cast<uintptr_t>(v));
        if (bl_error_block()->code == 0) {
          if (!target) {
            set_failure(BL_E_NULL_POINTER);
          } else {
            int32_t n = static_cast<int32_t>(w.count);
            std::memcpy(target, &n, sizeof n);
          }
        }
        write = false;
        break;
      }
      case '%':
        text.narrow = "%";
        text.length = 1;
        break;
      // An unknown conversion character gives an empty field, padded to its width.
      default:
        break;  // an empty field
    }
    // After any failure no further fields are written, though literal format text still is.
    if (write && bl_error_block()->code == 0) write_field(w, s, prefix, text, upper);
    continue;
  }
  // A bad format ends the run; the rest of the format text is not written.
  bad_format:
    set_failure(BL_E_FORMAT);
    break;
  }

  t_args = outer;
  if (saved != 0) block->code = saved;
}

struct StringSink {
  char* pos;
  // Null means unbounded.
  char* limit;    // last byte that may take a character (the zero goes after it)
  size_t total;   // characters the whole text has
};

void string_out(void* context, char c) {
  auto* s = static_cast<StringSink*>(context);
  ++s->total;
  // Characters past the limit are counted but dropped, so total still gives the whole length.
  if (s->limit && s->pos >= s->limit) return;
  *s->pos++ = c;
}

// Returns the terminating zero's position. A caller buffer is written without a bound; the message
// buffer takes at most BL_MESSAGE_SIZE - 1 characters before its zero.
template <class Run>
char* format_into(char* buffer, Run&& go) {
  StringSink sink;
  if (buffer) {
    sink = {buffer, nullptr, 0};
  } else {
    char* m = bl_message_buffer();
    sink = {m, m + BL_MESSAGE_SIZE - 1, 0};
  }
  go(&sink);
  *sink.pos = '\0';
  return sink.pos;
}

template <class Run>
size_t format_bounded(char* buffer, size_t size, Run&& go) {
  // Without a buffer the text is counted into a one-byte scratch whose limit is its start, so
  // nothing is stored and only the needed length, zero not counted, comes back.
  if (!buffer || size == 0) {
    char scratch[1];
    StringSink sink{scratch, scratch, 0};
    go(&sink);
    return sink.total;
  }
  StringSink sink{buffer, buffer + size - 1, 0};
  go(&sink);
  *sink.pos = '\0';
  return sink.total;
}

}  // namespace

void bl_format(void* context, BlOutput out, const char* format, uint32_t mode, va_list args) {
  VaSource src(args);
  run(context, out, format, mode, src);
}

void bl_format_array(void* context, BlOutput out, const char* format, uint32_t mode,
                     const BlArgList* args) {
  ArraySource src(args);
  run(context, out, format, mode, src);
}

// Returns the mode that was in force before.
uint32_t bl_format_mode_set(uint32_t mode) { return g_mode.exchange(mode); }
uint32_t bl_format_mode_get() { return g_mode.load(); }

char* bl_vsprintf(char* buffer, const char* format, va_list args) {
  // Each string wrapper formats in CRLF mode.
  return format_into(buffer, [&](StringSink* s) { bl_format(s, string_out, format, BL_FMT_CRLF, args); });
}

char* bl_sprintf(char* buffer, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* r = bl_vsprintf(buffer, format, ap);
  va_end(ap);
  return r;
}

char* bl_sprintf_array(char* buffer, const char* format, const BlArgList* args) {
  return format_into(buffer,
                     [&](StringSink* s) { bl_format_array(s, string_out, format, BL_FMT_CRLF, args); });
}

size_t bl_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  return format_bounded(buffer, size,
                        [&](StringSink* s) { bl_format(s, string_out, format, BL_FMT_CRLF, args); });
}

size_t bl_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  size_t r = bl_vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return r;
}

size_t bl_snprintf_array(char* buffer, size_t size, const char* format, const BlArgList* args) {
  return format_bounded(buffer, size, [&](StringSink* s) {
    bl_format_array(s, string_out, format, BL_FMT_CRLF, args);
  });
}

// Lets a getter called during a run fetch the run's next argument; outside any run it records
// BL_E_END_OF_DATA and gives 0.
uintptr_t bl_format_arg(uint32_t flags) {
  if (!t_args) {
    set_failure(BL_E_END_OF_DATA);
    return 0;
  }
  return static_cast<uintptr_t>(fetch(*t_args, flags, false));
}

char* bl_format_number(char* end, uint32_t value, uint8_t base, uint32_t flags) {
  // A base other than 2, 8 or 16 becomes 10.
  if (base != 2 && base != 8 && base != 16) base = 10;
  return digits(end, value, base, flags);
}

char* bl_format_number64(char* end, const uint64_t* value, uint8_t base, uint32_t flags) {
  if (base != 2 && base != 8 && base != 16) base = 10;
  return digits(end, value ? *value : 0, base, flags);
}

uint8_t bl_to_lower(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 32);
  // Besides ASCII, only the 866 capitals 0x80..0x9F are mapped: 0x80..0x8F to 0xA0..0xAF and
  // 0x90..0x9F to 0xE0..0xEF.
  if (c >= 0x80 && c <= 0x8F) return static_cast<uint8_t>(c + 0x20);
  if (c >= 0x90 && c <= 0x9F) return static_cast<uint8_t>(c + 0x50);
  return c;
}

uint8_t bl_to_upper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  // The inverse of bl_to_lower: 0xA0..0xAF and 0xE0..0xEF go back to the 866 capitals.
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);
  return c;
}

char* bl_str_lower(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = static_cast<char>(bl_to_lower(static_cast<uint8_t>(*p)));
  return text;
}
