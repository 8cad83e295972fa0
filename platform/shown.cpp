/*
 * Escapes control characters in text from outside so that printing it cannot act on a terminal.
 * control_at decides whether a control begins at a position, asking utf8_at to decode a whole
 * UTF-8 character. shown escapes each such control and every backslash. shown_lines keeps line
 * ends and backslashes, and hands only the other controls to shown.
 */
#include "platform/shown.h"

#include <cstdint>

namespace plat {

namespace {

// The length of the valid UTF-8 character at `at` and its code point, or 0.
size_t utf8_at(std::string_view text, size_t at, uint32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length;
  uint32_t value, least;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and leads from 0xF5 up could only give
  // points past U+10FFFF, so those return 0 here.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // A character cut off by the end returns 0 here: for "a\xE6\x97" at 1, two bytes remain of the
  // three needed.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past Unicode's end are no
  // characters.
  if (value < least || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  *code = value;
  return length;
}

}  // namespace

size_t control_at(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c < 0x80) return 0;
  uint32_t code = 0;
  const size_t length = utf8_at(text, at, &code);
  // An invalid lead or a stray continuation byte counts as a one-byte control.
  if (length == 0) return 1;
  // For C2 9B the code is 0x9B, a control two bytes long; for C2 A0 it is 0xA0, so there is none.
  return code >= 0x80 && code <= 0x9F ? length : 0;
}

std::string shown(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t control = control_at(text, at);
    if (control == 0) {
      // A whole character stands as it is; so does the rest of a valid one.
      uint32_t code = 0;
      const size_t length = static_cast<unsigned char>(text[at]) < 0x80 ? 1 : utf8_at(text, at, &code);
      if (text[at] == '\\') {
        out += "\\\\";
      } else {
        out.append(text.substr(at, length));
      }
      at += length;
      continue;
    }
    for (size_t i = 0; i < control; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[at + i]);
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    at += control;
  }
  return out;
}

std::string shown_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t control = control_at(text, at);
    // A lone CR falls through to the control branch and is escaped as \r.
    if (text[at] == '\n' || (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
      out += text[at++];
    } else if (control > 0) {
      out += shown(text.substr(at, control));
      at += control;
    } else {
      // A whole character: its later bytes alone would read as stray ones.
      uint32_t code = 0;
      const size_t length = static_cast<unsigned char>(text[at]) < 0x80 ? 1 : utf8_at(text, at, &code);
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace plat
