#pragma once
// Work a thread's own state needs done when the thread ends, noted without taking memory.
//
// The C library notes a thread_local with a destructor when a thread first uses it, in memory it
// allocates then; when that memory is not there it ends the process ("failed to register TLS
// destructor"), whatever the program would have done about it. State kept per thread on the roads
// an import takes is therefore trivially destructible (constinit thread_local), and what it must do
// when its thread ends is noted here instead: in the thread's own slot of a key made at the
// program's start, which takes no memory. A thread that ends the process (the main thread) does not
// run it: what its state holds goes with the process.
class TThreadEndCall {
public:
  using TCall = void (*)(void* AState) noexcept;

  // Made at the program's start, as a static object: the key lives as long as the process.
  explicit TThreadEndCall(TCall ACall) noexcept;
  TThreadEndCall(const TThreadEndCall&) = delete;
  TThreadEndCall& operator=(const TThreadEndCall&) = delete;

  // ACall runs with AState when the calling thread ends (noting it again is cheap and changes
  // nothing). A thread that noted nothing runs nothing.
  void Note(void* AState) noexcept;

private:
  unsigned FKey = 0;
  bool FMade = false;
};
