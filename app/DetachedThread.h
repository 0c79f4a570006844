#pragma once
#include <cstddef>

/// Starts body(argument) on a detached thread with the given stack size
/// (larger under the sanitizers, whose redzones need room); false when the
/// thread could not be started, the stack size included.
bool StartDetachedThread(void* (*body)(void*), void* argument, size_t stackSize);
