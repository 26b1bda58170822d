// A model imported into a package as the program imports it (every reader, its texture threads,
// its freed-memory setting), in a process whose address space is limited as `ulimit -v` limits it:
// what the address-limit test runs in a child process, and what a person runs by hand.
//
//   qv_import_under_limit MIB MODEL PACKAGE
//
// MIB: the address space in MiB (RLIMIT_AS), 0 for none. Prints "imported" and exits 0, or prints
// the refusal's message and exits 1; a usage error exits 2. Anything else (a signal, an abort) is
// the fault the test looks for.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ModelReaders.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Components.h"
#include "platform/ProcessMemory.h"

int main(int argc, char** argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv_import_under_limit MIB MODEL PACKAGE\n");
    return 2;
  }
  const unsigned long long mib = std::strtoull(argv[1], nullptr, 10);
  if (mib > 0) {
    const rlimit limit{rlim_t(mib) << 20, rlim_t(mib) << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      std::perror("setrlimit");
      return 2;
    }
  }
  try {
    KeepFreedMemory();
    RegisterVaultrixClasses();
    memtest::RegisterModelReaders();
    // The paths as the program holds them before it opens a package: tools/fail_malloc_import
    // fails the calls from the package's opening on, and these are no part of it.
    const std::string model = argv[2], path = argv[3];
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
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
