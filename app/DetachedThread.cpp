/*
 * Starts a thread that nobody joins, with a stack size chosen by the caller.
 */
#include "app/DetachedThread.h"

#include <pthread.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer enlarges stack frames, so a 256 KB request becomes 2 MB in such builds.
constexpr size_t StackFactor = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t StackFactor = 8;
#else
constexpr size_t StackFactor = 1;
#endif
#else
constexpr size_t StackFactor = 1;
#endif

}  // namespace

bool StartDetachedThread(void* (*body)(void*), void* argument, size_t stackSize) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  // The first step that fails skips the rest, so false means body never runs.
  bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                 pthread_attr_setstacksize(&attributes, stackSize * StackFactor) == 0 &&
                 pthread_create(&thread, &attributes, body, argument) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}
