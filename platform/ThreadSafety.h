// Clang's thread-safety analysis (-Wthread-safety, run by
// scripts/check_tidy.sh): the annotations that say which lock guards a field
// and which a function needs, and a mutex and its scoped lock that carry
// them. Other compilers see plain code.
#pragma once
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock for their scope.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// A field read and written only while the lock is held.
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
// A function called only while the locks are held.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes, or lets go of, the locks.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace platform {

// A mutex the analysis knows (std::mutex underneath; BasicLockable, so
// std::condition_variable_any waits on its lock).
class CAPABILITY("mutex") TMutex {
 public:
  void lock() ACQUIRE() { FMutex.lock(); }
  void unlock() RELEASE() { FMutex.unlock(); }

 private:
  std::mutex FMutex;
};

// Holds a TMutex from its making to its end; unlock and lock let it go for a
// while (a wait of std::condition_variable_any does so). Not thread-safe.
class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& AMutex) ACQUIRE(AMutex) : FMutex(AMutex) { FMutex.lock(); }
  ~TMutexLock() RELEASE() {
    if (FHeld) FMutex.unlock();
  }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;
  void lock() ACQUIRE() {
    FMutex.lock();
    FHeld = true;
  }
  void unlock() RELEASE() {
    FHeld = false;
    FMutex.unlock();
  }

 private:
  TMutex& FMutex;
  bool FHeld = true;
};

}  // namespace platform
