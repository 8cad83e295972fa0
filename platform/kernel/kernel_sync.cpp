#include "platform/kernel/kernel_sync.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "platform/kernel/kernel_internal.h"

namespace platform::kernel {

struct CriticalSectionState {
  std::mutex m;
  std::atomic<ThreadRec*> owner{nullptr};
  LONG recursion = 0;                // guarded by m
  std::deque<ThreadRec*> waiters;    // guarded by m
};

namespace {

struct OwnerCheck {
  CriticalSectionState* cs;
  ThreadRec* me;
};

bool granted(const void* context) {
  auto* c = static_cast<const OwnerCheck*>(context);
  return c->cs->owner.load() == c->me;
}

// With cs.m held and the section's count at zero: hand it to the first waiter.
void pass_on(CriticalSectionState& cs) {
  if (cs.waiters.empty()) {
    cs.owner = nullptr;
    cs.recursion = 0;
    return;
  }
  ThreadRec* next = cs.waiters.front();
  cs.waiters.pop_front();
  cs.owner = next;
  cs.recursion = 1;
  wake(*next);  // order: section lock, then the waiter's record lock
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) cs->state = new CriticalSectionState;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  delete cs->state;
  cs->state = nullptr;
}

namespace {

// Enters the section `s` when it is free or `me` holds it already; false
// while another thread holds it. The caller holds `s.m`.
bool enter_at_once(CriticalSectionState& s, ThreadRec& me) {
  ThreadRec* owner = s.owner.load();
  if (owner == &me) {
    ++s.recursion;
    return true;
  }
  if (owner) return false;
  s.owner = &me;
  s.recursion = 1;
  return true;
}

}  // namespace

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionState& s = *cs->state;
  ThreadRec& me = current_thread();
  {
    std::lock_guard<std::mutex> g(s.m);
    if (enter_at_once(s, me)) return;
    s.waiters.push_back(&me);
  }
  OwnerCheck check{&s, &me};
  if (block_until(me, granted, &check, std::nullopt) == Wake::Ready) return;
  // Asked to end while waiting: give up our place (or the section, if it was
  // handed to us meanwhile) before unwinding.
  {
    std::lock_guard<std::mutex> g(s.m);
    if (s.owner.load() == &me)
      pass_on(s);
    else
      s.waiters.erase(std::remove(s.waiters.begin(), s.waiters.end(), &me), s.waiters.end());
  }
  end_terminated_thread();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionState& s = *cs->state;
  ThreadRec& me = current_thread();
  std::lock_guard<std::mutex> g(s.m);
  return enter_at_once(s, me) ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionState& s = *cs->state;
  ThreadRec& me = current_thread();
  std::lock_guard<std::mutex> g(s.m);
  if (s.owner.load() != &me) return;
  if (--s.recursion > 0) return;
  pass_on(s);
}
