// Shared-ownership pointer with a counted control block. Copies share one
// block; the pointee is deleted when the last copy lets go, then the block.
// Counts are plain integers: a block and its pointers belong to one thread
// at a time.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

namespace vorel {

struct PtrRefsData {
  int32_t use = 1;
  int32_t weak = 1;
};

class PtrRefs : public PtrRefsData {
 public:
  virtual void dispose() = 0;             // destroys the pointee
  virtual void destroy() { delete this; }  // deletes the block itself
  virtual ~PtrRefs() = default;

  // Drops one use; the last one disposes of the pointee. Then drops one
  // weak count. Returns the remaining use count.
  int32_t release_use() {
    const int32_t left = --use;
    if (left < 1) dispose();
    release_weak();
    return left;
  }
  // Drops one weak count; the last one destroys the block.
  int32_t release_weak() {
    const int32_t left = --weak;
    if (left <= 0) destroy();
    return left;
  }
};

template <class T>
struct CheckedDeleter {
  void operator()(T* p) const {
    static_assert(sizeof(T) > 0, "cannot delete an incomplete type");
    delete p;
  }
};

template <class T, class Deleter = CheckedDeleter<T>>
class PtrRefsImpl : public PtrRefs {
 public:
  explicit PtrRefsImpl(T* p) : ptr(p) {}
  void dispose() override {
    if (ptr) Deleter()(ptr);
    ptr = nullptr;
  }
  T* ptr;
};

template <class T>
class Ptr {
 public:
  Ptr() = default;
  // Takes ownership of p. Should the control block not be allocated, p is
  // deleted and the allocation failure passes on, so no pointer ever holds
  // an object without a block.
  explicit Ptr(T* p) : ptr(p) {
    if (!p) return;
    try {
      refs = new PtrRefsImpl<T>(p);
    } catch (...) {
      CheckedDeleter<T>()(p);
      ptr = nullptr;
      throw;
    }
  }
  Ptr(const Ptr& other) { share(other); }
  Ptr(Ptr&& other) noexcept
      : ptr(std::exchange(other.ptr, nullptr)), refs(std::exchange(other.refs, nullptr)) {}
  ~Ptr() { reset(); }

  // The other's block is taken before the old one is let go: the other may
  // live inside the old pointee (head = head->next), which letting go
  // deletes.
  Ptr& operator=(const Ptr& other) {
    if (ptr == other.ptr) return *this;
    Ptr taken(other);
    swap(taken);
    return *this;
  }
  Ptr& operator=(Ptr&& other) noexcept {
    if (ptr == other.ptr) return *this;
    Ptr taken(std::move(other));
    swap(taken);
    return *this;
  }

  // Lets go of the block; returns the use count left (0 when there was no
  // block or this was the last use).
  int32_t reset() {
    int32_t left = 0;
    if (refs) left = refs->release_use();
    refs = nullptr;
    ptr = nullptr;
    return left;
  }

  T* get() const { return ptr; }
  T& operator*() const { return *ptr; }
  T* operator->() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
  int32_t use_count() const { return refs ? refs->use : 0; }
  int32_t weak_count() const { return refs ? refs->weak : 0; }

 private:
  void swap(Ptr& other) noexcept {
    std::swap(ptr, other.ptr);
    std::swap(refs, other.refs);
  }
  void share(const Ptr& other) {
    if (!other.ptr) return;
    ptr = other.ptr;
    refs = other.refs;
    ++refs->use;
    ++refs->weak;
  }

  T* ptr = nullptr;
  PtrRefs* refs = nullptr;
};

}  // namespace vorel
