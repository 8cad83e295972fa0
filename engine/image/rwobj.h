// Serialisable engine objects: the root class, the process-wide map of
// creators by class name, and the growable memory buffer objects are written
// to and read from.
#pragma once

#include <cstdint>

// A growable byte buffer. Written from position 0 upwards, then read from a
// position its owner sets. Values are little-endian, no alignment anywhere.
// Images mapped out of the buffer (imgCTy::MapData) point into `data`: the
// buffer must neither grow nor be freed while they live.
struct RwBuffer {
  int32_t size = 0;      // largest write position reached: the valid bytes
  int32_t capacity = 0;  // bytes allocated at data
  int32_t position = 0;  // where the next write or read happens
  uint8_t* data = nullptr;

  RwBuffer() = default;
  ~RwBuffer();
  RwBuffer(const RwBuffer&) = delete;
  RwBuffer& operator=(const RwBuffer&) = delete;

  // Back to position 0 for reading what was written.
  void Rewind() { position = 0; }
  // Frees the bytes; the buffer is empty again.
  void Release();
};

// Appends n bytes at position, growing the buffer by n + 10 MiB whenever the
// write would reach its capacity. Returns the new position. When the buffer
// cannot grow (-2 is raised) nothing is written.
int32_t rw_write(RwBuffer* buf, const void* src, uint32_t n);
int32_t rw_write_u32(RwBuffer* buf, uint32_t value);
// Copies n bytes from position and advances it. A read that runs past the
// valid bytes raises -5, reads nothing (dst is zeroed), moves position to
// the end and returns false.
bool rw_read(RwBuffer* buf, void* dst, uint32_t n);
// Four bytes as a u32; 0 after a failed read.
uint32_t rw_read_u32(RwBuffer* buf);
// The same, telling whether the read worked.
bool rw_read_u32(RwBuffer* buf, uint32_t* value);
// Bytes left between position and size (0 when position is out of range).
uint32_t rw_remaining(const RwBuffer* buf);

class rwObjCTy;
using rwObjCreator = rwObjCTy* (*)();

class rwObjCTy {
 public:
  rwObjCTy() = default;
  virtual const char* ClassName() const { return "rwObjCTy"; }
  virtual ~rwObjCTy() = default;
  virtual void Write(RwBuffer*) {}
  // True when the object read itself completely.
  virtual bool Read(RwBuffer*) { return true; }

  // A new rwObjCTy; null when the allocation fails.
  static rwObjCTy* Create();
  // Stores the creator under the class name; a later registration under the
  // same name replaces the earlier one. Always true.
  static bool RegisterFactory(const char* name, rwObjCreator creator);
  // The creator registered under the name, or null.
  static rwObjCreator FindFactory(const char* name);
};
