// Writes the seed corpus of every fuzz target: <dir>/<target>/<name>, from
// the game's own DATA files (made by the asset maker) and small files made
// here with the test fixture writers and the libraries' own writers (BMP
// and serialised images of the engine, zlib, minizip, libjpeg, libvorbis,
// lame and twolame). Nothing is downloaded; the same program gives the same
// seeds on every run except for the encoders' own version.
#include <cstddef>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/formats.h"
#include "base/error.h"
#include "base/le.h"
#include "base/recheap.h"
#include "engine/frame/multiframe.h"
#include "engine/frame/test_frame_file.h"
#include "engine/image/img_alpha.h"
#include "engine/image/img_rle8.h"
#include "engine/image/img_row.h"
#include "engine/image/pal.h"
#include "engine/image/rwobj.h"
#include "engine/image/test_rle8_layout.h"
#include "img/test_jpeg.h"
#include "img/test_tga.h"
#include "sound/midi/test_midi_files.h"
#include "sound/mpa/mpa_test_support.h"
#include "sound/test_ogg.h"
#include "vorel/test_zip.h"
#include "vorel/test_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Root of the seed tree, set once from the command line before any seed is written.
std::string g_dir;
// Counts seeds that came out empty and heaps that could not be made; main turns a non-zero count
// into exit status 1.
int g_failures = 0;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A missing or unreadable file gives an empty vector, which seed() then reports as a failure.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void seed(const char* target, const std::string& name, const Bytes& bytes) {
  // An empty seed means a writer or encoder failed; the replay test also refuses a target with no
  // corpus, so this is counted rather than written.
  if (bytes.empty()) {
    std::fprintf(stderr, "fuzz_seeds: %s/%s came out empty\n", target, name.c_str());
    ++g_failures;
    return;
  }
  const std::string dir = g_dir + "/" + target;
  // Each target gets its own folder, made on first use; repeated calls for the same target are
  // harmless.
  fs::create_directories(dir);
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using vorel::test::u32;
using vorel::test::zpack;
// Two bytes, low byte first, matching the little-endian u32 used for the hand-built headers.
std::string u16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// Takes the left side by value, so chains such as a + b + c append into one copy.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- pictures ----

std::vector<uint8_t> ramp(size_t n, uint8_t step = 37) {
  // Deterministic bytes that vary from one position to the next: with the default step 37,
  // positions 0, 1, 2 give 11, 48, 85.
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * step + 11);
  return b;
}

// An image of the given format and size whose whole data block is filled with a repeating pattern,
// so every byte differs from zero somewhere.
imgRowCTy row_image(uint32_t fmt, int32_t w, int32_t h, palCTy* pal = nullptr) {
  imgRowCTy img;
  const pelFmtCTy desc(fmt, pal);
  img.SetSize(w, h, &desc);
  size_t n = 0;
  // Asks only for the byte count of the pixel block; the pattern loop below covers exactly that
  // many bytes.
  img.DataBytes(&n);
  for (size_t i = 0; i < n; ++i) img.buffer[i] = uint8_t(i * 29 + 5);
  return img;
}

void small_palette(palCTy& pal, uint32_t count) {
  const Bytes quads = ramp(count * 4, 53);
  pal.SetFromQuads(quads.data(), count);
}

// SaveBMP writes to a path, so the image goes through a scratch file in the seed root that is read
// back and removed at once.
Bytes saved_bmp(imgRowCTy& img) {
  const std::string path = g_dir + "/saved.bmp";
  img.SaveBMP(path.c_str());
  Bytes b = read_file(path);
  std::remove(path.c_str());
  return b;
}

using vorel::g::test::make_jpeg;

// One small 3 x 2 TGA per pixel layout and packing, each derived from the 24-bit one by changing
// only the fields that differ.
std::vector<std::pair<std::string, Bytes>> tga_seeds() {
  using vorel::g::test::TgaFile;
  std::vector<std::pair<std::string, Bytes>> out;
  TgaFile t;
  t.width = 3;
  t.height = 2;
  t.data = ramp(3 * 2 * 3);
  out.push_back({"true24.tga", t.bytes()});
  TgaFile t32 = t;
  t32.depth = 32;
  // Descriptor 0x30 sets both origin bits, so rows run top-down and pixels right to left, as the
  // seed's name says.
  t32.descriptor = 0x30;
  t32.id = "id";
  t32.data = ramp(3 * 2 * 4);
  out.push_back({"true32_topdown_rtl.tga", t32.bytes()});
  TgaFile mapped = t;
  mapped.type = 1;
  mapped.depth = 8;
  mapped.cmap_type = 1;
  // The colour map starts at entry 2 and holds 4 entries, so valid indices are 2 to 5, which is
  // exactly what the pixel data uses.
  mapped.cmap_first = 2;
  mapped.cmap_length = 4;
  mapped.cmap_bits = 24;
  mapped.cmap = ramp(4 * 3);
  mapped.data = {2, 3, 4, 5, 2, 3};
  out.push_back({"mapped8.tga", mapped.bytes()});
  TgaFile grey = t;
  grey.type = 3;
  grey.depth = 8;
  grey.data = ramp(6);
  out.push_back({"grey.tga", grey.bytes()});
  TgaFile shorts = t;
  shorts.depth = 16;
  shorts.data = ramp(3 * 2 * 2);
  out.push_back({"true16.tga", shorts.bytes()});
  TgaFile runs = t;
  runs.type = 10;
  runs.depth = 32;
  // TGA packets: 0x81 is a run of 2 repeating the next 4-byte pixel, 0x01 is 2 raw pixels (8
  // bytes); 2 + 2 + 2 fills the 6 pixels of 3 x 2.
  runs.data = {0x81, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 0x81, 13, 14, 15, 16};
  out.push_back({"rle32.tga", runs.bytes()});
  TgaFile mapped_runs = t;
  mapped_runs.type = 9;
  mapped_runs.depth = 8;
  mapped_runs.cmap_type = 1;
  mapped_runs.cmap_length = 3;
  mapped_runs.cmap_bits = 16;
  mapped_runs.cmap = ramp(3 * 2);
  // A run of 3 of index 1 (0x82), then 3 raw indices 0, 2, 1 (0x02): 6 pixels, all below the map
  // length of 3.
  mapped_runs.data = {0x82, 1, 0x02, 0, 2, 1};
  out.push_back({"rle_mapped16.tga", mapped_runs.bytes()});
  TgaFile grey_runs = t;
  grey_runs.type = 11;
  grey_runs.depth = 8;
  // One packet of 6 (0x85) repeating grey 9 covers the whole 3 x 2 picture.
  grey_runs.data = {0x85, 9};
  out.push_back({"rle_grey.tga", grey_runs.bytes()});
  return out;
}

void picture_seeds(const std::vector<assets::AssetFile>& data) {
  palCTy pal;
  small_palette(pal, 3);
  imgRowCTy p8 = row_image(pel_FMT_P8, 5, 3, &pal);
  // Indices 0 to 2 only, so every pixel names an entry of the 3-colour palette.
  for (size_t i = 0; i < 15; ++i) p8.buffer[i] = uint8_t(i % 3);
  imgRowCTy r565 = row_image(pel_FMT_R5G6B5, 3, 2);
  imgRowCTy rgb = row_image(pel_FMT_R8G8B8, 3, 2);
  imgRowCTy x888 = row_image(pel_FMT_X8R8G8B8, 2, 2);
  const std::pair<const char*, Bytes> bmps[] = {
      {"p8.bmp", saved_bmp(p8)},
      {"r5g6b5.bmp", saved_bmp(r565)},
      {"r8g8b8.bmp", saved_bmp(rgb)},
      {"x8r8g8b8.bmp", saved_bmp(x888)},
      {"bgr24.bmp", assets::write_bmp24(3, 3, ramp(27))},
  };
  for (const auto& [name, b] : bmps) {
    seed("bmp_dib", name, b);
    seed("image_file", name, b);
  }
  // A 4-bit BMP with 16 colours, top-down: only the DIB loader reads 4 bits.
  {
    // File header: total size 126 (14 + 40 + 64-byte palette + 8 pixel bytes) and pixel data at
    // offset 118.
    Bytes b = bytes_of("BM") + bytes_of(u32(14 + 40 + 64 + 8) + u32(0) + u32(14 + 40 + 64));
    // Info header: width 7, height -2 (negative means top-down), 1 plane, 4 bits, no compression,
    // 8 image bytes and 16 colours; 7 pixels at 4 bits take 4 bytes, so 2 rows are 8.
    b = b + bytes_of(u32(40) + u32(7) + u32(uint32_t(-2)) + u16(1) + u16(4) + u32(0) + u32(8) + u32(0) + u32(0) +
                     u32(16) + u32(0));
    b = b + ramp(64) + ramp(8, 17);
    seed("bmp_dib", "p4_topdown.bmp", b);
  }
  for (const auto& [name, b] : tga_seeds()) {
    seed("tga", name, b);
    seed("image_file", name, b);
  }
  // Arithmetic-coded ones as well: libjpeg decodes them, and their scans
  // may end before their rows do.
  auto jpeg = [](int w, int h, bool grey, bool progressive, int restart_rows, bool arithmetic, int flat_from) {
    vorel::g::test::JpegOptions o;
    o.grey = grey;
    o.progressive = progressive;
    o.restart_rows = restart_rows;
    o.arithmetic = arithmetic;
    o.flat_from = flat_from;
    return make_jpeg(w, h, o);
  };
  const std::pair<const char*, Bytes> jpegs[] = {
      {"baseline.jpg", make_jpeg(16, 12, false, false, 0)},
      {"progressive.jpg", make_jpeg(17, 9, false, true, 0)},
      {"grey_restarts.jpg", make_jpeg(24, 16, true, false, 1)},
      {"progressive_restarts.jpg", jpeg(33, 20, false, true, 1, false, -1)},
      {"arithmetic.jpg", jpeg(16, 12, false, false, 0, true, -1)},
      {"arithmetic_restarts.jpg", jpeg(40, 24, false, false, 1, true, -1)},
      {"arithmetic_progressive.jpg", jpeg(17, 9, false, true, 0, true, -1)},
      {"arithmetic_grey_progressive_restarts.jpg", jpeg(24, 16, true, true, 1, true, -1)},
      {"arithmetic_flat_end.jpg", jpeg(64, 48, false, false, 0, true, 8)},
      // Scans without data up to the scan limit, and one past it.
      {"scans_at_the_limit.jpg", vorel::g::test::many_scans_jpeg(48, 32, 100)},
      {"scans_past_the_limit.jpg", vorel::g::test::many_scans_jpeg(48, 32, 101)},
  };
  for (const auto& [name, b] : jpegs) {
    seed("jpeg", name, b);
    seed("image_file", name, b);
  }
  // Depth text: two leading numbers then six values, including a negative, a fraction and a large
  // one.
  seed("image_file", "depth.txt", bytes_of("3\n2\n1.5\n-2\n0\n7.25\n100000\n-0.5\n"));
  // The game's own pictures where they are small.
  for (const assets::AssetFile& f : data) {
    // Larger game files are skipped to keep the corpus quick to replay.
    if (f.bytes.size() > 40000) continue;
    const std::string ext = fs::path(f.name).extension().string();
    if (ext == ".bmp") {
      seed("bmp_dib", f.name, f.bytes);
      seed("image_file", f.name, f.bytes);
    } else if (ext == ".tga") {
      seed("tga", f.name, f.bytes);
      seed("image_file", f.name, f.bytes);
    } else if (ext == ".jpg") {
      // Game JPEGs go only to the jpeg target, unlike the generated ones above, which image_file
      // also gets.
      seed("jpeg", f.name, f.bytes);
    }
  }
}

// ---- serialised images ----

Bytes record_of(rwObjCTy& obj) {
  // Serialises the object through its own Write into a memory buffer and copies the bytes out.
  RwBuffer buf;
  obj.Write(&buf);
  return Bytes(buf.data, buf.data + buf.size);
}

void serialised_seeds() {
  palCTy pal;
  small_palette(pal, 3);
  imgRowCTy plain = row_image(pel_FMT_P8, 3, 2, &pal);
  for (size_t i = 0; i < 6; ++i) plain.buffer[i] = uint8_t(i % 3);
  // The key colour is set on the paletted image so the keyed form of the record is written.
  const clrCTy key{4, 5, 6, 0};
  plain.SetColorKey(&key);
  seed("rw_image", "p8_keyed.rw", record_of(plain));
  imgRowCTy r565 = row_image(pel_FMT_R5G6B5, 2, 2);
  seed("rw_image", "r5g6b5.rw", record_of(r565));
  imgRowCTy x888 = row_image(pel_FMT_A8R8G8B8, 3, 2);
  seed("rw_image", "a8r8g8b8.rw", record_of(x888));

  imgRle8CTy rle;
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  rle.SetSize(6, 3, &fmt);
  // Pixel value 0 is the key, so the zeros in px form transparent runs between visible ones,
  // including a whole row of them.
  rle.SetColorKeyPel(0);
  rle.Lock(nullptr, img_LOCK_WRITE);
  const uint8_t px[18] = {0, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 2, 2, 1, 0, 2, 1};
  std::memcpy(rle.pixels, px, sizeof px);
  rle.Unlock();
  const Bytes rle1 = record_of(rle);
  seed("rle8_image", "keyed.rle", rle1);
  // The older layout of the same image.
  size_t table = 0;
  // Rewrites the same record in the older layout; when no row table is found the function returns
  // the record unchanged with table 0, so nothing is seeded.
  const Bytes rle0 = vr_test::rle8_older_layout(rle1, &table);
  if (table != 0) seed("rle8_image", "keyed_layout0.rle", rle0);
  imgRle8CTy unkeyed;
  unkeyed.SetSize(5, 2, &fmt);
  unkeyed.Lock(nullptr, img_LOCK_WRITE);
  // Runs of three equal values per index (i / 3), with no colour key set.
  for (int i = 0; i < 10; ++i) unkeyed.pixels[i] = uint8_t(i / 3);
  unkeyed.Unlock();
  seed("rle8_image", "plain.rle", record_of(unkeyed));

  imgAlpha alpha;
  alpha.SetSize(4, 2, nullptr);
  // Eight RGBA pixels with alpha 0, 255 and 128 mixed, so the encoder must produce transparent,
  // opaque and partial runs.
  const uint8_t apx[32] = {0, 0, 0, 0, 9, 9, 9, 255, 1, 2, 3, 128, 5, 5, 5, 255,
                           0, 0, 0, 0, 0, 0, 0, 0,   7, 7, 7, 7,   8, 8, 8, 255};
  alpha.Encode(apx);
  seed("alpha_image", "runs.alpha", record_of(alpha));
  imgAlpha wide;
  wide.SetSize(9, 3, nullptr);
  std::vector<uint8_t> wpx(9 * 3 * 4);
  // Every fourth byte is alpha, (i * 40) mod 256: i = 3 gives 120, i = 7 gives 24, so alpha
  // changes on every pixel.
  for (size_t i = 0; i < wpx.size(); ++i) wpx[i] = uint8_t((i % 4 == 3) ? (i * 40) % 256 : i * 13);
  wide.Encode(wpx.data());
  seed("alpha_image", "wide.alpha", record_of(wide));
}

// ---- multi-frame pictures and fonts ----

Bytes frame_file() { return vr_test::two_frame_file(); }

void font_seeds(const std::vector<assets::AssetFile>& data) {
  Bytes fda, glyphs;
  for (const assets::AssetFile& f : data) {
    if (f.name == "big-digits.fda") fda = f.bytes;
    if (f.name == "big-digits.tga") glyphs = f.bytes;
  }
  // The game font is seeded as its record followed by its TGA glyph image, the layout the font
  // target splits at the record size.
  if (glyphs.size() < 60000) seed("font", "big-digits", fda + glyphs);
  // Glyphs '0' to '3' in a 40 x 8 BMP.
  assets::FontRecord r;
  r.default_code = '0';
  r.spacing = 1;
  r.space_advance = 4;
  r.line_height = 8;
  // Entries start 9 apart, so '0' to '3' begin at 1, 10, 19 and 28, all inside the 40-wide
  // picture.
  for (int c = '0'; c <= '3'; ++c) r.glyphs[c] = {1 + 9 * (c - '0'), 0, 7, 8};
  const Bytes record = assets::write_font_record(r);
  seed("font", "digits_bmp", record + assets::write_bmp24(40, 8, ramp(40 * 8 * 3, 13)));
  vorel::g::test::TgaFile tga;
  tga.depth = 32;
  tga.width = 40;
  tga.height = 8;
  tga.data = ramp(40 * 8 * 4, 7);
  seed("font", "digits_tga", record + tga.bytes());
  // A record with nothing after it exercises the load with no glyph image file present.
  seed("font", "record_only", record);
}

// ---- files and streams ----


void base_and_core_seeds() {
  // Record heaps: blocks around free nodes, with and without a stored root.
  for (int with_root = 0; with_root < 2; ++with_root) {
    const std::string path = g_dir + "/seed.heap";
    // A heap that cannot be created counts as a failure; the other variant is still tried.
    MappedFile* f = bl_heap_file_create(nullptr, path.c_str(), 256);
    if (!f) {
      ++g_failures;
      continue;
    }
    uint32_t blocks[6];
    const char text[] = "record heap contents";
    // Six records of 4, 7, 10, 13, 16 and 19 bytes taken from the text.
    for (uint32_t i = 0; i < 6; ++i) blocks[i] = bl_heap_put(f, 1, text, 4 + 3 * i);
    // Freeing the second and fifth leaves free nodes with used blocks on both sides.
    bl_heap_free(f, blocks[1]);
    bl_heap_free(f, blocks[4]);
    // Static because the heap keeps the pointer until it is closed and written.
    static const char root[] = "the root";
    if (with_root) {
      f->root_offset = 1;
      f->root_length = sizeof root;
      f->root_data = const_cast<char*>(root);
    }
    bl_heap_file_close(f);
    // The heap file is read back only after close, when everything has been written to it.
    seed("record_heap", with_root ? "with_root.heap" : "plain.heap", read_file(path));
    std::remove(path.c_str());
  }
  // Packer input: text, runs and noise.
  std::string text;
  for (int i = 0; i < 60; ++i) text += "the packer packs " + std::to_string(i % 7) + " words; ";
  seed("lz_pack", "text", bytes_of(text));
  // 920 bytes in three long runs, so the packer emits matches at the far end of its reach.
  seed("lz_pack", "runs", Bytes(300, 'a') + Bytes(20, 'b') + Bytes(600, 'a'));
  seed("lz_pack", "noise", ramp(400, 101));
  seed("lz_pack", "abc", bytes_of("abc"));

  // Comments, quoted and escaped names, wildcards, signed thresholds, a bare "=" and a section
  // with a space in its name.
  seed("log_settings", "all.log.ini",
       bytes_of("; settings\n[*]\nerror=+*\nwarning -5\n[\"quoted \\\"name\\\"\"] info =-* // note\n"
                "# directive with words\n['x'] =7 +3 -2 * -* +*\n[!]\n= 12\n[plain name] w=0\n"));
  seed("log_settings", "crlf.log.ini", bytes_of("[vorel.io]\r\ninfo = 3\r\n[exception] -*\r\n"));

  // Zip archives with the members the target opens.
  std::string big;
  for (int i = 0; i < 300; ++i) big += "member line " + std::to_string(i % 17) + "\n";
  const std::string zip = g_dir + "/seed.zip";
  // A seed is written only if make_zip succeeds; a failure here is not counted.
  if (vorel::test::make_zip(zip, {{"a.txt", "small member"}, {"dir/b.txt", big}})) seed("zip_member", "two.zip", read_file(zip));
  // Upper-case names and a non-text member, to test name matching.
  if (vorel::test::make_zip(zip, {{"DIR/B.TXT", "upper case"}, {"bkg.jpg", std::string(40, 'j')}}))
    seed("zip_member", "cases.zip", read_file(zip));
  std::remove(zip.c_str());

  // CRLF, a lone CR, an empty line and a byte 0x1a followed by more text.
  seed("stream_buffer", "crlf.txt", bytes_of("line one\r\nline two\r\n\r\nend\rno lf\n\x1a after"));
  seed("stream_buffer", "binary.bin", ramp(5000, 7));

  // Streams: a native header, legacy headers (plain and packed), no header;
  // the content frames object references as each registry reads them.
  const std::string name = "vorel::Blob";
  // Object-reference framing as the native registry reads it; rw1 and rw2 below frame the same
  // Blob reference in their own encodings.
  const std::string native_objects = u32(2) + u32(uint32_t(name.size())) + name + u32(7) + u32(3) + u32(0) + u32(1) +
                                     u32(8) + u32(2) + u32(1) + u32(uint32_t(name.size())) + name + u32(9) + u32(0);
  const std::string rw1_objects =
      u32(2) + u32(uint32_t(name.size())) + name + u32(7) + u32(3) + u32(0xFFFFFFFF) + u32(8) + u32(2) + u32(0);
  const std::string rw2_objects = u32(2) + u16(0xFFFF) + u32(uint32_t(name.size())) + name + u32(7) + u32(3) + u16(0) +
                                  u32(8) + u32(2) + u32(0);
  // A 24-byte header: "rw", the version character, a NUL, then flags, 1, 0, the packed size and
  // the unpacked size.
  const auto legacy = [](char version, uint32_t flags, uint32_t packed, uint32_t unpacked) {
    return std::string("rw") + version + '\0' + u32(flags) + u32(1) + u32(0) + u32(packed) + u32(unpacked);
  };
  // The packed payload holds the rw2 objects followed by 25 bytes of text, hence the unpacked size
  // rw2_objects.size() + 25 below.
  const std::string payload = zpack(rw2_objects + "content after the objects");
  const std::pair<const char*, std::string> streams[] = {
      {"native", "vorel::io::Stream" + u32(6) + native_objects},
      {"rw1", legacy('1', 0, 0, 0) + rw1_objects},
      {"rw2_packed", legacy('2', 1, uint32_t(payload.size()), uint32_t(rw2_objects.size() + 25)) + payload},
      {"headerless", native_objects},
  };
  for (const auto& [n, s] : streams) {
    seed("stream_header", n, bytes_of(s));
    seed("stream", n, bytes_of(s));
  }
}

// ---- configuration ----

void config_seeds() {
  seed("config", "linepuzzle.cfg", bytes_of(assets::make_config()));
  seed("config", "escapes.cfg",
       bytes_of("FULL_SCREEN = 1 -- on\nWND_NAME = Rorez = Evozu\n\nQ = \"a \\x07 \\\"b\\\" -- c \"\n"
                "-- comment\nEMPTY =\nbest_result = 1234\n"));
  seed("config", "broken.cfg", bytes_of("A = 1\nBROKEN LINE\nbest_result = 4321\n"));
}

// ---- sound ----

Bytes wav_with_chunks() {
  // 16-bit stereo with an odd-sized chunk before "fmt " and one before "data".
  const Bytes w = mpa_test::wav_bytes(mpa_test::test_signal(11025, 2, 0.01), 11025, 2);
  // The first 12 bytes are the RIFF header; a LIST chunk of odd size 5 follows, padded with one
  // zero byte to an even length.
  Bytes out(w.begin(), w.begin() + 12);
  out = out + Bytes{'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
  // Bytes 12 to 36 are the 24-byte fmt chunk of the canonical header, then a fact chunk is
  // inserted before data.
  out.insert(out.end(), w.begin() + 12, w.begin() + 36);
  out = out + Bytes{'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 0, 0, 0};
  out.insert(out.end(), w.begin() + 36, w.end());
  // The RIFF size is the total length minus its own 8-byte header, recomputed after the inserts.
  le::put32(out.data() + 4, uint32_t(out.size() - 8));
  return out;
}

void sound_seeds(const std::vector<assets::AssetFile>& data) {
  seed("wav", "chunks.wav", wav_with_chunks());
  {
    // 8-bit mono.
    Bytes w = mpa_test::wav_bytes(std::vector<int16_t>(50, 0), 8000, 1);
    // Canonical header fields: block align 1 at offset 32, 8 bits at 34, byte rate 8000 at 28; the
    // 100 data bytes then read as 100 8-bit samples.
    le::put16(&w[32], 1);
    le::put16(&w[34], 8);
    le::put32(&w[28], 8000);
    seed("wav", "mono8.wav", w);
  }
  for (const assets::AssetFile& f : data)
    if (fs::path(f.name).extension() == ".wav" && f.bytes.size() < 20000) seed("wav", f.name, f.bytes);

  seed("ogg", "stereo.ogg", ogg_test::encode_ogg(2, 11025, 0.3));
  seed("ogg", "mono.ogg", ogg_test::encode_ogg(1, 8000, 0.2));

  midi_test::Track a, b;
  a.tempo(0, 500000).meta(0, 0x03, {'t', 'u', 'n', 'e'}).program(0, 5).on(10, 60).sysex(5, 0xF0, Bytes(40, 0x11));
  a.on(0, 64).delta(3).raw({0x40, 0x50}).off(96, 60).off(0, 64).end(30);
  b.on(48, 50, 90, 1).sysex(0, 0xF7, {0x01, 0x02}).on(0, 52, 90, 1).delta(2).raw({0x33, 0x10}).off(20, 50, 1).end();
  const Bytes smf = midi_test::smf(1, 96, {a, b});
  seed("midi", "two_tracks.mid", smf);
  // The same SMF data wrapped as an RMID file.
  seed("midi", "rmid.rmi", midi_test::rmid(smf));
  for (const assets::AssetFile& f : data)
    if (f.name == "music.mid" && f.bytes.size() < 30000) seed("midi", f.name, f.bytes);
  {
    // Thousands of tracks, a note and its end each, tied on every tick.
    constexpr uint16_t kTracks = 3000;
    // 3000 tracks, each with one note and its end; the spread deltas (i mod 7, i mod 3) make many
    // events land on the same tick.
    Bytes many = midi_test::header(1, kTracks, 96);
    for (uint32_t i = 0; i < kTracks; ++i)
      midi_test::append(many, midi_test::Track().on(i % 7, uint8_t(i & 0x7F)).end(i % 3).chunk());
    seed("midi", "many_tracks.mid", many);
  }

  // MPEG audio: short streams of every layer, version and mode.
  const std::string work = g_dir + "/mpa";
  fs::create_directories(work);
  const std::string here = fs::current_path().string();
  // The encodes below run with the work folder as the current path; the previous path is restored
  // before the folder is removed.
  fs::current_path(work);
  const auto lame = [](const char* name, const char* opts, int rate, int channels) {
    return mpa_test::encode(name, "lame", std::string("--quiet -t ") + opts, rate, channels, 0.12);
  };
  // An ID3v2.4 header with no flags and a size of 20, padded with zeros to 10 + 20 bytes before
  // the MP3 data.
  Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
  id3.resize(10 + 20, 0);
  const std::pair<const char*, Bytes> mpa[] = {
      {"l3_mpeg1_joint.mp3", lame("l3a", "-m j -b 128", 44100, 2)},
      {"l3_mpeg2_stereo.mp3", lame("l3b", "-m s -b 64 --resample 22.05", 22050, 2)},
      {"l3_mpeg25_mono_crc.mp3", lame("l3c", "-m m -b 16 -p --resample 8", 8000, 1)},
      {"l3_free_format.mp3", lame("l3d", "-m j -b 200 --freeformat", 44100, 2)},
      {"l3_id3_mono.mp3", id3 + lame("l3e", "-m m -b 64", 44100, 1)},
      {"l2_joint.mp2", mpa_test::encode("l2a", "twolame", "--quiet -m j -b 192", 44100, 2, 0.1)},
      {"l2_mpeg2_mono.mp2", mpa_test::encode("l2b", "twolame", "--quiet -m m -b 64", 22050, 1, 0.15)},
      {"l1_crc.mp1", [] {
         mpa_test::Layer1Options o;
         o.frames = 8;
         o.mode = 1;
         o.mode_extension = 1;
         o.crc = true;
         return mpa_test::write_layer1(o);
       }()},
  };
  fs::current_path(here);
  fs::remove_all(work);
  for (const auto& [name, b] : mpa) {
    seed("mp3", name, b);
    seed("mpeg_audio", name, b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the seed root; anything else exits with status 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <directory>\n");
    return 2;
  }
  g_dir = argv[1];
  fs::create_directories(g_dir);
  // The base library is started before any heap or image work below.
  bl_init();
  const std::vector<assets::AssetFile> data = assets::make_data_files();
  picture_seeds(data);
  serialised_seeds();
  seed("frame_file", "two_frames.frm", frame_file());
  font_seeds(data);
  base_and_core_seeds();
  config_seeds();
  sound_seeds(data);
  // Exits 1 if any seed was empty or any heap failed, so a broken seed maker stops the build
  // rather than leaving a gap in the corpus.
  if (g_failures) {
    std::fprintf(stderr, "fuzz_seeds: %d seeds could not be made\n", g_failures);
    return 1;
  }
  return 0;
}
