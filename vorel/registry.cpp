/*
 * Frames object references and their factories in serialised streams. write_object and read_object
 * handle the per-object tag and the tables of objects already written or read, then pass the
 * factory framing to the subclass's write_factory or read_factory. Readers grow the factory table
 * in stream order through read_factory_name, so later ids index into it; Registry1's writer
 * numbers names in names_written_ the same way. Read errors set the stream's failbit, some with an
 * ErrorInfo for a bad length or id.
 */
#include "vorel/registry.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "platform/kernel/process.h"
#include "vorel/assert.h"
#include "vorel/log.h"
#include "vorel/stream.h"

namespace vorel::io {

namespace {

// Copies at most size - 1 bytes and ends them with NUL, returning the bytes copied: size 5 and
// "hello!" give "hell" and 4. That leaves at least one byte for the caller to append into.
uint32_t put_text(char* buffer, uint32_t size, const std::string& text) {
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

struct Shortening {
  const char* from;
  const char* to;
};
// Tried in this order, each over the whole name.
constexpr Shortening kShortenings[] = {
    {"windows::", "win::"},     {"graphics::", "g::"}, {"mathematics::", "math::"},
    {"scene_graph::", "sg::"},  {"direct3d::", "d3d::"},
};

// A u16 id of this value marks a new name rather than an index.
constexpr uint16_t kRw2NewName = 0xFFFF;
// A name length of this value means the reference has no factory.
constexpr uint32_t kRw1NoFactory = 0xFFFFFFFF;

}  // namespace

// ---- the factory map ---------------------------------------------------------

std::map<std::string, Factory*>& factory_map() {
  // A function-local static, so it is built on the first call, even from another file's static
  // initialiser.
  static std::map<std::string, Factory*> map;
  return map;
}

std::string shorten_namespaces(const std::string& name) {
  std::string s = name;
  for (const Shortening& r : kShortenings) {
    const size_t from_len = std::strlen(r.from);
    // The search goes on where the replacement was put in.
    for (size_t at = s.find(r.from); at != std::string::npos; at = s.find(r.from, at)) {
      s.replace(at, from_len, r.to);
    }
  }
  return s;
}

Factory* find_factory(const char* name) {
  if (!name) return nullptr;
  auto& map = factory_map();
  auto it = map.find(name);
  if (it != map.end()) return it->second;
  const std::string shorter = shorten_namespaces(name);
  // A name with nothing to shorten has already failed the exact lookup.
  if (shorter == name) return nullptr;
  it = map.find(shorter);
  return it != map.end() ? it->second : nullptr;
}

// ---- error descriptions ------------------------------------------------------

uint32_t InvalidFactoryNameLengthError::format(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return 0;
  const uint32_t len =
      put_text(buffer, size, "Invalid factory name length (" + std::to_string(length) + ").");
  // put_text left len <= size - 1, so the base text always gets at least its terminating byte.
  return len + ErrorInfo::format(buffer + len, size - len);
}

uint32_t InvalidFactoryIdError::format(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return 0;
  const uint32_t len = put_text(buffer, size,
                                "Invalid factory id (" + std::to_string(id) + ") while loading object. There are " +
                                    std::to_string(count) + " factories loaded at this time.");
  return len + ErrorInfo::format(buffer + len, size - len);
}

// ---- BasicRegistry -----------------------------------------------------------

void BasicRegistry::clear_objects() {
  objects_read_.clear();
  objects_written_.clear();
}

void BasicRegistry::clear_factories() {
  factories_.clear();
  names_written_.clear();
}

bool BasicRegistry::write_object(OStream& stream, const void* object, const char* factory_name, bool special) {
  // Tag 1 marks a special object, 0 null, a known object its old tag and a new one the next
  // counter value. For example, A gets 2, B gets 3, and A again writes 2.
  uint32_t tag = 1;
  auto known = objects_written_.end();
  if (!special) {
    if (!object) {
      tag = 0;
    } else {
      known = objects_written_.find(object);
      if (known != objects_written_.end()) {
        tag = known->second;
      } else {
        tag = next_tag_;
      }
    }
  }
  stream.write_u32(tag);
  if (stream.failed()) return false;
  // Null and already-written objects end at the tag; their contents are not written again.
  if (!special && (!object || known != objects_written_.end())) return false;
  if (!write_factory(stream, factory_name)) return false;
  if (!special) {
    // The object is recorded only once its factory framing went out, so a failed write leaves the
    // counter unchanged.
    objects_written_.emplace(object, tag);
    // Tags stay distinct within the stream; 0 and 1 belong to the framing.
    if (++next_tag_ < 2) next_tag_ = 2;
  }
  return true;
}

bool BasicRegistry::read_object(IStream& stream, ObjectRef& ref, uint32_t& tag) {
  tag = 0;
  if (!stream.read_u32(tag) || tag == 0) return false;
  if (tag != 1) {
    auto it = objects_read_.find(tag);
    if (it != objects_read_.end()) {
      ref.object = it->second;
      return false;
    }
  }
  // The framing is read even when the caller supplies a factory, so the stream position and the
  // factory table stay in step; only a wanted lookup warns.
  const bool wanted = ref.factory == nullptr;
  Factory* factory = read_factory(stream, wanted);
  if (wanted) ref.factory = factory;
  // A framing that could not be read leaves nothing for the caller to make.
  return !stream.failed();
}

void BasicRegistry::add_object(void* object, const uint32_t& tag) {
  // Special objects are never shared, so tag 1 is never recorded.
  if (tag != 1) objects_read_[tag] = object;
}

void BasicRegistry::remove_object(const uint32_t& tag) {
  if (tag != 1) objects_read_.erase(tag);
}

bool BasicRegistry::skip_object(IStream& stream) {
  uint32_t tag = 0;
  if (!stream.read_u32(tag) || tag == 0) return false;
  // A back-reference carries no factory framing; a new object's framing is still read so later ids
  // line up.
  if (tag != 1 && objects_read_.count(tag)) return true;
  read_factory(stream, false);
  return true;
}

Factory* BasicRegistry::read_factory_name(IStream& stream, uint32_t length, bool warn) {
  // Failing before anything is appended keeps lengths outside 1 to 4096 out of the table.
  if (length == 0 || length > kMaxNameLength) {
    log_error << "Invalid factory name length (" << length << ")." << std::endl;
    const InvalidFactoryNameLengthError error(length);
    stream.set_state(Stream::failbit, &error);
    return nullptr;
  }
  std::string name(length, '\0');
  if (stream.try_read(name.data(), length) != length || stream.failed()) {
    log_error << "Reading factory name failed." << std::endl;
    // A name cut short is a failed read, not the start of a shorter name.
    stream.set_state(Stream::failbit);
    return nullptr;
  }
  Factory* factory = find_factory(name.c_str());
  // Unknown names are appended as null, so later ids keep their position.
  factories_.push_back(factory);
  if (!factory && warn) log_warning << "`" << log_shown(name.c_str()) << "' factory not found." << std::endl;
  return factory;
}

Factory* BasicRegistry::invalid_id(IStream& stream, uint32_t id) {
  const auto count = static_cast<uint32_t>(factories_.size());
  log_error << "Invalid factory id (" << id << ") while loading object. There are " << count
            << " factories loaded at the time." << std::endl;
  const InvalidFactoryIdError error(id, count);
  stream.set_state(Stream::failbit, &error);
  return nullptr;
}

// ---- Registry1 ---------------------------------------------------------------

bool Registry1::write_factory(OStream& stream, const char* name) {
  // A null name becomes the empty key. The empty key is never recorded, so it always reaches the
  // throw below.
  const std::string key = name ? name : "";
  const auto count = static_cast<uint32_t>(names_written_.size());
  auto it = names_written_.find(key);
  if (it == names_written_.end()) {
    if (key.empty()) {
      const Failure failure("Invalid attempt to store empty factory name.");
      if (assertion_failed({"Registry1", 43, "vorel::io::Registry1::write_factory"}, failure)) DebugBreak();
      throw failure;
    }
    stream.write_u32(static_cast<uint32_t>(key.size()));
    if (!stream.failed()) stream.try_write(key.data(), static_cast<uint32_t>(key.size()));
    if (stream.failed()) {
      log_error << "Failed to write factory name." << std::endl;
      return false;
    }
    // Ids start at 1: with "A" and then "B" written, they get 1 and 2, and "A" again writes u32 0,
    // u32 1.
    names_written_.emplace(key, count + 1);
    return true;
  }
  stream.write_u32(0);
  if (!stream.failed()) stream.write_u32(it->second);
  if (stream.failed()) {
    log_error << "Failed to write factory id." << std::endl;
    return false;
  }
  return true;
}

Factory* Registry1::read_factory(IStream& stream, bool warn) {
  uint32_t n = 0;
  if (!stream.read_u32(n)) return nullptr;
  // A non-zero first word is the length of a new name, not an id.
  if (n != 0) return read_factory_name(stream, n, warn);
  uint32_t id = 0;
  if (!stream.read_u32(id)) {
    log_error << "Failed to read factory id." << std::endl;
    return nullptr;
  }
  // Ids are 1-based, so with three factories only 1 to 3 are accepted.
  if (id == 0 || id > factories_.size()) return invalid_id(stream, id);
  return factories_[id - 1];
}

// ---- the legacy registries -----------------------------------------------------

bool G1RwRegistry1::write_factory(OStream&, const char*) { throw_exception("NOT IMPLEMENTED"); }

Factory* G1RwRegistry1::read_factory(IStream& stream, bool warn) {
  uint32_t n = 0;
  // The no-factory marker returns null without failing the stream or touching the table.
  if (!stream.read_u32(n) || n == kRw1NoFactory) return nullptr;
  return read_factory_name(stream, n, warn);
}

bool G1RwRegistry2::write_factory(OStream&, const char*) { throw_exception("NOT IMPLEMENTED"); }

Factory* G1RwRegistry2::read_factory(IStream& stream, bool warn) {
  uint16_t id = 0;
  if (!stream.read_u16(id)) return nullptr;
  if (id == kRw2NewName) {
    uint32_t length = 0;
    if (!stream.read_u32(length)) {
      log_error << "Failed to read factory name length." << std::endl;
      return nullptr;
    }
    return read_factory_name(stream, length, warn);
  }
  // The index is 0-based, but the error reports it 1-based like Registry1's ids. With three
  // entries, index 3 is reported as id 4.
  if (uint32_t{id} + 1 > factories_.size()) return invalid_id(stream, uint32_t{id} + 1);
  return factories_[id];
}

}  // namespace vorel::io
