#pragma once
// The framework's registries, filled in a fixed order at start-up and emptied in reverse at exit.
// Nothing registers itself from a static initialiser: the program and the tests call this.

class TFrameworkRegistration {
public:
  TFrameworkRegistration();
  ~TFrameworkRegistration();
  TFrameworkRegistration(const TFrameworkRegistration&) = delete;
  TFrameworkRegistration& operator=(const TFrameworkRegistration&) = delete;
};
