// The storage of a converter's buffer: one for each thread, so that a text that one thread
// holds never changes under another thread's call. The page's WebAssembly build runs on one
// thread and has no thread-local storage; there it is a static buffer.
#pragma once

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define INSTRUMENT_PER_THREAD static
#else
#define INSTRUMENT_PER_THREAD thread_local
#endif
