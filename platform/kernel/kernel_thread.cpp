#include "platform/kernel/kernel_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/window/display.h"
#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_handle.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/kernel_sysinfo.h"

namespace platform::kernel {

struct ThreadRec {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<DWORD> tid{0};
  bool created = false;  // started by CreateThread (only those can be terminated)
  int suspend_count = 0;
  bool terminate = false;
  DWORD terminate_code = 0;
  DWORD exit_code = STILL_ACTIVE;
  std::atomic<bool> ended{false};
  int priority = THREAD_PRIORITY_NORMAL;
  DWORD_PTR affinity = 0;  // 0: never set
  std::vector<ThreadRec*> watchers;  // threads waiting for this one to end
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
};

namespace {

struct ThreadTerminated {};

struct ThreadObject : Object {
  ThreadObject() : Object(Kind::Thread) {}
  std::shared_ptr<ThreadRec> rec;
};

// The calling thread's record. The reference that keeps it alive sits in
// thread-specific data, whose destructor runs after every C++ thread_local
// destructor of the thread and never for the main thread at exit, so locks
// and sleeps stay usable while static and thread-local objects are destroyed.
thread_local ThreadRec* t_rec = nullptr;

// The holder of that reference is also kept in a list, reached from a
// global, until its thread ends. A leak checker that leaves thread-local
// storage out of its scan (the end-to-end tests have the game do so) still
// reaches every record, and a holder let go without being freed is a leak
// to any checker.
struct Holder {
  std::shared_ptr<ThreadRec> rec;
  Holder* prev = nullptr;
  Holder* next = nullptr;
};
struct Holders {
  std::mutex lock;
  Holder* first = nullptr;
};

// Never destroyed: threads end after static objects are gone. A fork waits
// until no thread of the parent holds the lock, so the child's copy is free.
Holders& holders() {
  static Holders* all = [] {
    auto* made = new Holders;
    pthread_atfork([] { holders().lock.lock(); }, [] { holders().lock.unlock(); },
                   [] { holders().lock.unlock(); });
    return made;
  }();
  return *all;
}

void drop_record(void* p) {
  t_rec = nullptr;
  auto* h = static_cast<Holder*>(p);
  {
    Holders& all = holders();
    std::lock_guard<std::mutex> g(all.lock);
    (h->prev ? h->prev->next : all.first) = h->next;
    if (h->next) h->next->prev = h->prev;
  }
  delete h;
}

pthread_key_t record_key() {
  static pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, drop_record);
    return k;
  }();
  return key;
}

DWORD os_thread_id() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

void set_current(const std::shared_ptr<ThreadRec>& rec) {
  auto* h = new Holder{rec};
  {
    Holders& all = holders();
    std::lock_guard<std::mutex> g(all.lock);
    h->next = all.first;
    if (all.first) all.first->prev = h;
    all.first = h;
  }
  pthread_setspecific(record_key(), h);
  t_rec = rec.get();
}

std::shared_ptr<ThreadRec> current_shared() {
  if (!t_rec) {
    auto rec = std::make_shared<ThreadRec>();
    rec->tid = os_thread_id();
    set_current(rec);
  }
  return static_cast<Holder*>(pthread_getspecific(record_key()))->rec;
}

std::shared_ptr<ThreadRec> thread_of(HANDLE h) {
  if (h == kCurrentThread) return current_shared();
  auto obj = find<ThreadObject>(h, Kind::Thread);
  return obj ? obj->rec : nullptr;
}

bool always(const void*) { return true; }
bool never(const void*) { return false; }
bool has_ended(const void* rec) { return static_cast<const ThreadRec*>(rec)->ended.load(); }

Deadline deadline_after(DWORD ms) {
  if (ms == INFINITE) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Waits until `target` has ended, honouring our own suspension and termination.
Wake wait_for_end(ThreadRec& me, ThreadRec& target, Deadline deadline) {
  {
    std::lock_guard<std::mutex> g(target.m);
    if (target.ended) return Wake::Ready;
    target.watchers.push_back(&me);
  }
  Wake w = block_until(me, has_ended, &target, deadline);
  std::lock_guard<std::mutex> g(target.m);
  auto& list = target.watchers;
  list.erase(std::remove(list.begin(), list.end(), &me), list.end());
  return w;
}

void* thread_main(void* arg) {
  std::shared_ptr<ThreadRec> rec(std::move(*static_cast<std::shared_ptr<ThreadRec>*>(arg)));
  delete static_cast<std::shared_ptr<ThreadRec>*>(arg);
  set_current(rec);
  {
    std::lock_guard<std::mutex> g(rec->m);
    rec->tid = os_thread_id();
    rec->cv.notify_all();
  }
  DWORD code;
  try {
    // Held here while created suspended.
    if (block_until(*rec, always, nullptr, std::nullopt) == Wake::Terminated) throw ThreadTerminated{};
    code = rec->start(rec->parameter);
  } catch (const ThreadTerminated&) {
    std::lock_guard<std::mutex> g(rec->m);
    code = rec->terminate_code;
  }
  std::lock_guard<std::mutex> g(rec->m);
  rec->exit_code = code;
  rec->ended = true;
  // Woken under our lock: a watcher cannot leave (and free its record) while
  // we still hold its pointer.
  for (ThreadRec* w : rec->watchers) wake(*w);
  return nullptr;
}

int nice_for(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
  }
}

bool valid_priority(int p) {
  return p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_LOWEST || p == THREAD_PRIORITY_BELOW_NORMAL ||
         p == THREAD_PRIORITY_NORMAL || p == THREAD_PRIORITY_ABOVE_NORMAL || p == THREAD_PRIORITY_HIGHEST ||
         p == THREAD_PRIORITY_TIME_CRITICAL;
}

DWORD_PTR process_mask() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwActiveProcessorMask;
}

std::mutex g_class_lock;
DWORD g_priority_class = NORMAL_PRIORITY_CLASS;

}  // namespace

ThreadRec& current_thread() {
  if (t_rec) return *t_rec;
  return *current_shared();
}

Wake block_until(ThreadRec& me, bool (*ready)(const void*), const void* context, Deadline deadline) {
  std::unique_lock<std::mutex> lk(me.m);
  for (;;) {
    if (me.terminate) return Wake::Terminated;
    if (me.suspend_count > 0) {
      me.cv.wait(lk);
      continue;
    }
    if (ready(context)) return Wake::Ready;
    if (deadline) {
      if (std::chrono::steady_clock::now() >= *deadline) return Wake::Timeout;
      me.cv.wait_until(lk, *deadline);
    } else {
      me.cv.wait(lk);
    }
  }
}

void wake(ThreadRec& r) {
  std::lock_guard<std::mutex> g(r.m);
  r.cv.notify_all();
}

void end_terminated_thread() { throw ThreadTerminated{}; }

}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto rec = std::make_shared<ThreadRec>();
  rec->created = true;
  rec->start = start;
  rec->parameter = parameter;
  rec->suspend_count = (flags & CREATE_SUSPENDED) ? 1 : 0;

  auto obj = std::make_shared<ThreadObject>();
  obj->rec = rec;
  HANDLE h = insert_handle(obj);
  if (!h) return nullptr;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0) {
    size_t size = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  auto* arg = new std::shared_ptr<ThreadRec>(rec);
  pthread_t pt;
  int e = pthread_create(&pt, &attr, thread_main, arg);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete arg;
    remove_handle(h, Kind::Thread);
    SetLastError(e == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : error_from_errno(e));
    return nullptr;
  }
  {
    // The id is the system's, known once the thread runs.
    std::unique_lock<std::mutex> lk(rec->m);
    rec->cv.wait(lk, [&] { return rec->tid.load() != 0; });
  }
  if (thread_id) *thread_id = rec->tid;
  return h;
}

DWORD ResumeThread(HANDLE h) {
  auto rec = thread_of(h);
  if (!rec) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> g(rec->m);
  int before = rec->suspend_count;
  if (before > 0 && --rec->suspend_count == 0) rec->cv.notify_all();
  return static_cast<DWORD>(before);
}

DWORD SuspendThread(HANDLE h) {
  auto rec = thread_of(h);
  if (!rec) return static_cast<DWORD>(-1);
  int before;
  {
    std::lock_guard<std::mutex> g(rec->m);
    if (rec->ended) {
      SetLastError(ERROR_ACCESS_DENIED);
      return static_cast<DWORD>(-1);
    }
    before = rec->suspend_count++;
  }
  ThreadRec& me = current_thread();
  if (rec.get() == &me && block_until(me, always, nullptr, std::nullopt) == Wake::Terminated)
    end_terminated_thread();
  return static_cast<DWORD>(before);
}

BOOL TerminateThread(HANDLE h, DWORD exit_code) {
  auto rec = thread_of(h);
  if (!rec) return FALSE;
  if (!rec->created) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(rec->m);
    if (rec->ended) return TRUE;
    if (!rec->terminate) {
      rec->terminate = true;
      rec->terminate_code = exit_code;
    }
    rec->cv.notify_all();
  }
  ThreadRec& me = current_thread();
  if (rec.get() == &me) end_terminated_thread();
  // Callers free what the thread used right after this; give it time to leave.
  if (wait_for_end(me, *rec, deadline_after(10000)) == Wake::Terminated) end_terminated_thread();
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD exit_code) {
  auto rec = thread_of(h);
  if (!rec) return FALSE;
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(rec->m);
  *exit_code = rec->exit_code;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  auto rec = thread_of(h);
  if (!rec) return WAIT_FAILED;
  switch (wait_for_end(current_thread(), *rec, deadline_after(milliseconds))) {
    case Wake::Ready: return WAIT_OBJECT_0;
    case Wake::Timeout: return WAIT_TIMEOUT;
    case Wake::Terminated: end_terminated_thread();
  }
  return WAIT_FAILED;
}

void Sleep(DWORD milliseconds) {
  ThreadRec& me = current_thread();
  if (milliseconds == 0) {
    if (block_until(me, always, nullptr, std::nullopt) == Wake::Terminated) end_terminated_thread();
    sched_yield();
    return;
  }
  auto deadline = deadline_after(milliseconds);
  // The window's thread rests at the end of its frame: what the frame drew
  // reaches the screen now rather than after the rest. The time a present
  // waits for the display is part of the rest, not added to it.
  if (plat::is_video_thread()) plat::display_present_if_changed();
  if (block_until(me, never, nullptr, deadline) == Wake::Terminated) end_terminated_thread();
}

HANDLE GetCurrentThread() { return kCurrentThread; }
DWORD GetCurrentThreadId() { return current_thread().tid; }
HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

BOOL SetThreadPriority(HANDLE h, int priority) {
  auto rec = thread_of(h);
  if (!rec) return FALSE;
  if (!valid_priority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(rec->m);
  rec->priority = priority;
  // Raising needs privileges most users lack; the request stands anyway.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(rec->tid.load()), nice_for(priority));
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  auto rec = thread_of(h);
  if (!rec) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> g(rec->m);
  return rec->priority;
}

DWORD_PTR SetThreadAffinityMask(HANDLE h, DWORD_PTR mask) {
  auto rec = thread_of(h);
  if (!rec) return 0;
  DWORD_PTR allowed = process_mask();
  if (mask == 0 || (mask & ~allowed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(rec->m);
  DWORD_PTR before = rec->affinity ? rec->affinity : allowed;
  rec->affinity = mask;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu)
    if (mask & (DWORD_PTR{1} << cpu)) CPU_SET(cpu, &set);
  ::sched_setaffinity(static_cast<pid_t>(rec->tid.load()), sizeof set, &set);  // best effort
  return before;
}

BOOL SetPriorityClass(HANDLE process, DWORD priority_class) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (priority_class) {
    case NORMAL_PRIORITY_CLASS:
    case IDLE_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  // Kept, not applied: lowering a process's priority cannot be undone without
  // privileges, and raising it is refused to most users.
  std::lock_guard<std::mutex> g(g_class_lock);
  g_priority_class = priority_class;
  return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_class_lock);
  return g_priority_class;
}
