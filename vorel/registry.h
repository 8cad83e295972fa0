// Object-factory registries of serialised streams.
//
// A stream owns the registry its header chose. The registry frames every
// object reference (a u32 tag: 0 null, 1 a special object that is never
// shared, any other value the object's identity within the stream), keeps
// the objects already written or read so that a shared object is stored
// once, and frames the factory that makes an object when it is read: by
// name the first time and by a short id afterwards.
//
// Framings (all numbers little-endian, names 1 to 4096 bytes, no NUL):
//   Registry1      first use: u32 n, n bytes; later: u32 0, u32 id (1-based)
//   G1RwRegistry1  u32 n, n bytes every time; n = 0xFFFFFFFF: no factory
//   G1RwRegistry2  u16 0xFFFF, u32 n, n bytes for a new name; else the
//                  u16 0-based index of an earlier name
// The two legacy framings are read-only.
//
// Readers never throw on their own: they set the stream's state, and the
// stream throws when its exception mask selects the bit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vorel/error.h"

namespace vorel {

// Makes the objects of one class. The registries only store, return and
// compare pointers to factories.
class Factory {
 public:
  virtual ~Factory() = default;
  // A new object of the factory's class, owned by the caller.
  virtual void* create() const = 0;
};

namespace io {

class IStream;
class OStream;

// The process-wide map from factory name to factory (empty unless a program
// registers factories). Made on first use.
std::map<std::string, Factory*>& factory_map();
// The factory registered under the name; when there is none, the name with
// its namespace words shortened ("windows::" -> "win::", "graphics::" ->
// "g::", "mathematics::" -> "math::", "scene_graph::" -> "sg::",
// "direct3d::" -> "d3d::") is looked up once more. Null when both fail.
Factory* find_factory(const char* name);
// The shortened spelling find_factory tries second.
std::string shorten_namespaces(const std::string& name);

// The caller's side of one object reference while reading.
struct ObjectRef {
  void* object = nullptr;      // set for a back-reference
  Factory* factory = nullptr;  // when null on entry, receives the factory read
};

class Registry {
 public:
  Registry() = default;
  virtual ~Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  void reset() {
    clear_objects();
    clear_factories();
  }
  virtual void clear_objects() = 0;
  virtual void clear_factories() = 0;
  // Writes the reference; true when the caller must now write the object's
  // contents (a new or special object whose factory framing went out).
  virtual bool write_object(OStream& stream, const void* object, const char* factory_name, bool special) = 0;
  // Reads a reference into ref and tag; true when the caller must now create
  // the object with ref.factory, record it with add_object (unless tag is 1)
  // and read its contents. A back-reference fills ref.object and gives false.
  virtual bool read_object(IStream& stream, ObjectRef& ref, uint32_t& tag) = 0;
  virtual void add_object(void* object, const uint32_t& tag) = 0;
  virtual void remove_object(const uint32_t& tag) = 0;
  // Passes over a reference; true when it was not null. The contents of a
  // new object are left for the caller to skip.
  virtual bool skip_object(IStream& stream) = 0;
};

class BasicRegistry : public Registry {
 public:
  static constexpr uint32_t kMaxNameLength = 4096;

  void clear_objects() override;
  void clear_factories() override;
  bool write_object(OStream& stream, const void* object, const char* factory_name, bool special) override;
  bool read_object(IStream& stream, ObjectRef& ref, uint32_t& tag) override;
  void add_object(void* object, const uint32_t& tag) override;
  void remove_object(const uint32_t& tag) override;
  bool skip_object(IStream& stream) override;

  virtual bool write_factory(OStream& stream, const char* name) = 0;
  virtual Factory* read_factory(IStream& stream, bool warn) = 0;

  // Reads a name of `length` bytes, looks it up and appends the result (or
  // null) to the factory table, so that later ids still line up. With
  // `warn`, a name not in the map is logged as a warning.
  Factory* read_factory_name(IStream& stream, uint32_t length, bool warn);

  const std::vector<Factory*>& factories() const { return factories_; }

 protected:
  // Logs the invalid id and fails the stream with InvalidFactoryIdError.
  Factory* invalid_id(IStream& stream, uint32_t id);

  std::map<uint32_t, void*> objects_read_;
  std::vector<Factory*> factories_;  // in the order they appeared in the stream
  // Objects written, with the tag each was given. Tags come from a counter
  // that starts at 2 for each registry (0 and 1 are taken by the framing).
  std::map<const void*, uint32_t> objects_written_;
  uint32_t next_tag_ = 2;
  std::map<std::string, uint32_t> names_written_;  // name -> id, 1-based
};

// The library's own framing, for reading and writing.
class Registry1 : public BasicRegistry {
 public:
  bool write_factory(OStream& stream, const char* name) override;
  Factory* read_factory(IStream& stream, bool warn) override;
};

// "rw1" streams: read only.
class G1RwRegistry1 : public BasicRegistry {
 public:
  bool write_factory(OStream& stream, const char* name) override;
  Factory* read_factory(IStream& stream, bool warn) override;
};

// "rw2" streams: read only.
class G1RwRegistry2 : public BasicRegistry {
 public:
  bool write_factory(OStream& stream, const char* name) override;
  Factory* read_factory(IStream& stream, bool warn) override;
};

class InvalidFactoryNameLengthError : public ErrorInfo {
 public:
  explicit InvalidFactoryNameLengthError(uint32_t length) : length(length) {}
  uint32_t format(char* buffer, uint32_t size) const override;
  uint32_t length;
};

class InvalidFactoryIdError : public ErrorInfo {
 public:
  InvalidFactoryIdError(uint32_t id, uint32_t count) : id(id), count(count) {}
  uint32_t format(char* buffer, uint32_t size) const override;
  uint32_t id;
  uint32_t count;  // factories in the table at the time
};

}  // namespace io
}  // namespace vorel
