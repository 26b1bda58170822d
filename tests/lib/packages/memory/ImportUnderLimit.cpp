// A model imported into a package as the program imports it (every reader, its texture threads,
// its freed-memory setting), in a process whose address space is limited as `ulimit -v` limits it:
// what the address-limit test runs in a child process, and what a person runs by hand.
//
//   qv_import_under_limit MIB MODEL PACKAGE
//
// MIB: the address space in MiB (RLIMIT_AS), 0 for none; +MIB: that much more than the process
// holds once the package is open, so that the limit meets the import and leaves the opening be.
// Prints "imported" and exits 0, or prints the refusal's message and exits 1; a usage error exits 2.
// Anything else (a signal, an abort) is the fault the test looks for.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ModelReaders.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Components.h"
#include "platform/ProcessMemory.h"

namespace {

// Limits the process's address space to ABytes; false (said) when the system refuses.
bool LimitAddressSpace(unsigned long long ABytes)
{
  const rlimit limit{rlim_t(ABytes), rlim_t(ABytes)};
  if (setrlimit(RLIMIT_AS, &limit) == 0)
    return true;
  std::perror("setrlimit");
  return false;
}

// The address space the process holds now, in bytes (VmSize); 0 when it cannot be read.
unsigned long long AddressSpaceHeld()
{
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status)
    return 0;
  unsigned long long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1)
      break;
  std::fclose(status);
  return kib << 10;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv_import_under_limit MIB|+MIB MODEL PACKAGE\n");
    return 2;
  }
  const bool aboveOpening = argv[1][0] == '+';
  const unsigned long long mib = std::strtoull(argv[1] + (aboveOpening ? 1 : 0), nullptr, 10);
  if (mib > 0 && !aboveOpening && !LimitAddressSpace(mib << 20))
    return 2;
  try {
    KeepFreedMemory();
    RegisterVaultrixClasses();
    memtest::RegisterModelReaders();
    // The paths as the program holds them before it opens a package: tools/fail_malloc_import
    // fails the calls from the package's opening on, and these are no part of it.
    const std::string model = argv[2], path = argv[3];
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    if (aboveOpening) {
      const unsigned long long held = AddressSpaceHeld();
      if (held == 0 || !LimitAddressSpace(held + (mib << 20)))
        return 2;
    }
    if (!package->AddAssetFromFile(model)) {
      std::printf("no asset\n");
      return 1;
    }
    std::printf("imported\n");
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}
