#include "platform/TemporaryFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Exceptions.h"

TTemporaryFolder::~TTemporaryFolder()
{
  if (FPath.empty())
    return;
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

const std::string& TTemporaryFolder::Path()
{
  if (!FPath.empty())
    return FPath;
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec || base.empty())
    base = "/tmp";
  if (base.back() != '/')
    base += '/';
  std::string name = base + FPrefix + "XXXXXX";
  if (mkdtemp(name.data()) == nullptr)
    throw EInOutError("cannot create temporary folder " + name + ": " + std::strerror(errno));
  FPath = name + '/';
  return FPath;
}
