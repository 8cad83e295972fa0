/*
 * Copies the index bytes of an Index8 source into index and palette destinations for assign and
 * draw, writing each index into the first byte of a 1- to 4-byte destination pixel; other sources
 * leave the destination unchanged.
 */
#include "img/op_assign.h"

namespace vorel::g {

void copy_indexes(BOp& op) {
  if (!op.src || !op.dst || !op.rect || op.src->fmt.id != PelFmt::Index8) return;
  const Rect s = op.src_rect ? *op.src_rect : op.src->bounds();
  const bool keyed = op.src->key_on != 0;
  // Only the key's low byte counts, so a key of 0x1FF skips index 0xFF.
  const uint8_t key = static_cast<uint8_t>(op.src->key);
  // The index is the first byte of each destination pixel.
  auto copy = [keyed, key](uint8_t* dp, const uint8_t* sp) {
    if (keyed && *sp == key) return;
    *dp = *sp;
  };
  switch (op.dst->fmt.bytes()) {
    case 1: detail::walk_pixels<1, 1>(op.dst, op.rect->x0, op.rect->y0, op.src, s, copy); break;
    case 2: detail::walk_pixels<2, 1>(op.dst, op.rect->x0, op.rect->y0, op.src, s, copy); break;
    case 3: detail::walk_pixels<3, 1>(op.dst, op.rect->x0, op.rect->y0, op.src, s, copy); break;
    default: detail::walk_pixels<4, 1>(op.dst, op.rect->x0, op.rect->y0, op.src, s, copy); break;
  }
}

}  // namespace vorel::g
