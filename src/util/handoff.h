// Happens-before edges that ThreadSanitizer cannot see by itself: a hand-off of work to another
// thread through a library built without it (Qt's blocking queued call, whose wait and wake-up
// happen inside Qt). The sender marks the hand-off with HandoffRelease before the call goes out
// and HandoffAcquire once it has returned; the receiver with HandoffAcquire before the work and
// HandoffRelease after it. Both are empty in a build without ThreadSanitizer.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_THREAD_SANITIZER 1
#endif
#endif

#ifdef ZEL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace zel {

// addr names the hand-off: both sides pass the same address (e.g. the function handed over).
inline void HandoffRelease([[maybe_unused]] const void* addr) {
#ifdef ZEL_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(addr));
#endif
}
inline void HandoffAcquire([[maybe_unused]] const void* addr) {
#ifdef ZEL_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(addr));
#endif
}

}  // namespace zel
