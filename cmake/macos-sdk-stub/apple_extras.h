/* What Apple's system headers declare beyond glibc's and the agent (or Asio) uses on Apple
   targets; force-included by scripts/check-macos-availability, for its syntax check only. */
#pragma once
#include <pthread.h>
#include <spawn.h>
#include <time.h>
#ifdef __cplusplus
extern "C" {
#endif
int pthread_cond_timedwait_relative_np(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
#ifdef __cplusplus
}
#endif
#define SO_NOSIGPIPE 0x1022
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
