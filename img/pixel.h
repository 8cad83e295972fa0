// Pixel structs of the image library and the conversions between the eight
// direct-colour layouts.
//
// Pixels in memory may be unaligned (mapped files, serialised images), so
// they are only ever reached through load() and store(), which copy bytes.
// The packed value of a pixel is the pixel read as a little-endian unsigned
// integer of its size; colours and keys travel between the library's parts
// as packed values.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorel::g {

static_assert(std::endian::native == std::endian::little,
              "pixel structs are laid out for a little-endian host");

// A colour channel inside a packed pixel value.
struct Field {
  unsigned shift;
  unsigned bits;  // 0: the layout has no such channel
};

constexpr uint32_t field_max(unsigned bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }
constexpr uint32_t field_mask(Field f) { return field_max(f.bits) << f.shift; }

// Direct-colour layouts. `filler` holds the bits without meaning, `key_mask`
// the bits a colour-key test compares.
struct Rgbx8888 {
  uint32_t value;
  static constexpr uint32_t id = 2, bytes = 4;
  static constexpr Field r{16, 8}, g{8, 8}, b{0, 8}, a{24, 0};
  static constexpr uint32_t filler = 0xFF000000u, key_mask = 0x00FFFFFFu;
};
struct Rgba8888 {
  uint32_t value;
  static constexpr uint32_t id = 3, bytes = 4;
  static constexpr Field r{16, 8}, g{8, 8}, b{0, 8}, a{24, 8};
  static constexpr uint32_t filler = 0, key_mask = 0xFFFFFFFFu;
};
struct Rgb888 {
  uint8_t b, g, r;  // memory order
  static constexpr uint32_t id = 1, bytes = 3;
  struct Fields {
    static constexpr Field r{16, 8}, g{8, 8}, b{0, 8}, a{0, 0};
  };
  static constexpr uint32_t filler = 0, key_mask = 0x00FFFFFFu;
};
struct Rgb565 {
  uint16_t value;
  static constexpr uint32_t id = 4, bytes = 2;
  static constexpr Field r{11, 5}, g{5, 6}, b{0, 5}, a{0, 0};
  static constexpr uint32_t filler = 0, key_mask = 0xFFFF;
  bool operator==(const Rgb565& o) const { return ((value ^ o.value) & key_mask) == 0; }
};
struct Rgbx5551 {
  uint16_t value;
  static constexpr uint32_t id = 5, bytes = 2;
  static constexpr Field r{10, 5}, g{5, 5}, b{0, 5}, a{15, 0};
  static constexpr uint32_t filler = 0x8000, key_mask = 0x7FFF;
};
struct Rgba5551 {
  uint16_t value;
  static constexpr uint32_t id = 6, bytes = 2;
  static constexpr Field r{10, 5}, g{5, 5}, b{0, 5}, a{15, 1};
  static constexpr uint32_t filler = 0, key_mask = 0xFFFF;
  bool operator==(const Rgba5551& o) const { return ((value ^ o.value) & key_mask) == 0; }
};
struct Rgbx4444 {
  uint16_t value;
  static constexpr uint32_t id = 7, bytes = 2;
  static constexpr Field r{8, 4}, g{4, 4}, b{0, 4}, a{12, 0};
  static constexpr uint32_t filler = 0xF000, key_mask = 0x0FFF;
  bool operator==(const Rgbx4444& o) const { return ((value ^ o.value) & key_mask) == 0; }
};
struct Rgba4444 {
  uint16_t value;
  static constexpr uint32_t id = 8, bytes = 2;
  static constexpr Field r{8, 4}, g{4, 4}, b{0, 4}, a{12, 4};
  static constexpr uint32_t filler = 0, key_mask = 0xFFFF;
  bool operator==(const Rgba4444& o) const { return ((value ^ o.value) & key_mask) == 0; }
};

// Layouts without colour channels.
struct Index8 {
  uint8_t value;
  static constexpr uint32_t id = 9, bytes = 1, key_mask = 0xFF;
};
struct Raw16 {
  uint16_t value;
  static constexpr uint32_t id = 10, bytes = 2, key_mask = 0xFFFF;
};
struct Raw32 {
  uint32_t value;
  static constexpr uint32_t id = 11, bytes = 4, key_mask = 0xFFFFFFFFu;
};

static_assert(sizeof(Rgb888) == 3 && sizeof(Rgb565) == 2 && sizeof(Rgbx8888) == 4);

// Channel fields of a direct-colour layout.
template <class P>
struct Channels {
  static constexpr Field r = P::r, g = P::g, b = P::b, a = P::a;
};
template <>
struct Channels<Rgb888> {
  static constexpr Field r = Rgb888::Fields::r, g = Rgb888::Fields::g, b = Rgb888::Fields::b,
                         a = Rgb888::Fields::a;
};

template <class P>
inline constexpr bool is_direct = P::id >= 1 && P::id <= 8;
template <class P>
constexpr bool alpha_of() {
  if constexpr (is_direct<P>)
    return Channels<P>::a.bits != 0;
  else
    return false;
}
template <class P>
inline constexpr bool has_alpha = alpha_of<P>();

template <class P>
constexpr uint32_t packed(const P& p) {
  if constexpr (std::is_same_v<P, Rgb888>)
    return p.b | (uint32_t{p.g} << 8) | (uint32_t{p.r} << 16);
  else
    return p.value;
}

template <class P>
constexpr P from_packed(uint32_t v) {
  if constexpr (std::is_same_v<P, Rgb888>)
    return P{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
  else
    return P{static_cast<decltype(P::value)>(v)};
}

template <class P>
inline P load(const void* at) {
  P p;
  std::memcpy(&p, at, sizeof p);
  return p;
}
template <class P>
inline void store(void* at, const P& p) {
  std::memcpy(at, &p, sizeof p);
}

// Colour-key equality: the bits of the pixel that carry meaning against the
// low bits of the packed key.
template <class P>
constexpr bool key_equal(const P& p, uint32_t key) {
  return ((packed(p) ^ key) & P::key_mask) == 0;
}

// Channel rescaling tables: entry v of the n->m table is the integer nearest
// to v * (2^m - 1) / (2^n - 1). These are the pairs the layouts need.
constexpr bool is_channel_pair(unsigned n, unsigned m) {
  constexpr unsigned pairs[][2] = {{1, 4}, {1, 8}, {4, 1}, {4, 5}, {4, 6}, {4, 8},
                                   {5, 4}, {5, 6}, {5, 8}, {6, 4}, {6, 5}, {6, 8},
                                   {8, 1}, {8, 4}, {8, 5}, {8, 6}};
  for (const auto& p : pairs)
    if (p[0] == n && p[1] == m) return true;
  return false;
}

template <unsigned N, unsigned M>
struct ChannelTable {
  static_assert(is_channel_pair(N, M));
  uint8_t v[1u << N];
};

template <unsigned N, unsigned M>
constexpr ChannelTable<N, M> make_channel_table() {
  ChannelTable<N, M> t{};
  constexpr uint32_t from = (1u << N) - 1, to = (1u << M) - 1;
  for (uint32_t v = 0; v <= from; ++v) t.v[v] = static_cast<uint8_t>((2 * v * to + from) / (2 * from));
  return t;
}

template <unsigned N, unsigned M>
inline constexpr ChannelTable<N, M> channel_table = make_channel_table<N, M>();

// The n->m table, or null for a pair the layouts do not use.
const uint8_t* channel_table_data(unsigned n, unsigned m);

template <unsigned N, unsigned M>
constexpr uint32_t rescale(uint32_t v) {
  if constexpr (N == M)
    return v;
  else
    return channel_table<N, M>.v[v];
}

namespace detail {
template <Field F>
constexpr uint32_t get(uint32_t v) {
  return (v >> F.shift) & field_max(F.bits);
}
template <Field From, Field To>
constexpr uint32_t move_channel(uint32_t v) {
  return rescale<From.bits, To.bits>(get<From>(v)) << To.shift;
}
}  // namespace detail

// Writes the channels of src into dst, rescaled; dst's filler bits keep
// their value. A destination alpha without a source alpha becomes opaque.
template <class D, class S>
constexpr D& convert(D& dst, const S& src) {
  static_assert(is_direct<D> && is_direct<S>);
  using DC = Channels<D>;
  using SC = Channels<S>;
  const uint32_t s = packed(src);
  uint32_t out = packed(dst) & D::filler;
  out |= detail::move_channel<SC::r, DC::r>(s);
  out |= detail::move_channel<SC::g, DC::g>(s);
  out |= detail::move_channel<SC::b, DC::b>(s);
  if constexpr (DC::a.bits != 0) {
    if constexpr (SC::a.bits != 0)
      out |= detail::move_channel<SC::a, DC::a>(s);
    else
      out |= field_mask(DC::a);
  }
  dst = from_packed<D>(out);
  return dst;
}

// The packed value of format to_id (1 to 8) that stands for src, filler
// bits 0; any other id gives 0. To its own id a pixel gives its stored
// value (Rgbx8888 with bits 31-24 cleared).
template <class S>
constexpr uint32_t convert_value(const S& src, uint32_t to_id) {
  static_assert(is_direct<S>);
  if (to_id == S::id) return std::is_same_v<S, Rgbx8888> ? packed(src) & 0x00FFFFFFu : packed(src);
  auto to = [&src](auto dst) { return packed(convert(dst, src)); };
  switch (to_id) {
    case Rgb888::id: return to(Rgb888{});
    case Rgbx8888::id: return to(Rgbx8888{});
    case Rgba8888::id: return to(Rgba8888{});
    case Rgb565::id: return to(Rgb565{});
    case Rgbx5551::id: return to(Rgbx5551{});
    case Rgba5551::id: return to(Rgba5551{});
    case Rgbx4444::id: return to(Rgbx4444{});
    case Rgba4444::id: return to(Rgba4444{});
    default: return 0;
  }
}

// A packed value of format from_id converted to format to_id; 0 when either
// id is not a direct-colour format.
uint32_t convert_packed(uint32_t value, uint32_t from_id, uint32_t to_id);

}  // namespace vorel::g
