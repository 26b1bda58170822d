#include "platform/ThreadEnd.h"

#include <pthread.h>

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned));

TThreadEndCall::TThreadEndCall(TCall ACall) noexcept
{
  pthread_key_t key;
  // The C library's keys are a fixed table: making one takes no memory. Its first keys' slots are
  // part of each thread's own record, so setting one cannot fail either.
  FMade = pthread_key_create(&key, ACall) == 0;
  FKey = FMade ? unsigned(key) : 0;
}

void TThreadEndCall::Note(void* AState) noexcept
{
  if (!FMade)
    return;
  const auto key = pthread_key_t(FKey);
  // A slot beyond the first keys' takes memory once per thread; without it the state is left to the
  // process's end, which is all that can be done then.
  if (pthread_getspecific(key) != AState)
    (void)pthread_setspecific(key, AState);
}
