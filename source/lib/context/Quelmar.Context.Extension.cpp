/*
 * Splits a driver's extension string into a list that Load leaves sorted and free of duplicates
 * under CompareText, the same ordering GetExtension relies on for its binary search.
 */
#include "lib/context/Quelmar.Context.Extension.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "platform/SysUtils.h"

namespace {

std::string GLText(GLenum AName)
{
  const GLubyte* text = glGetString(AName);
  // glGetString returns null on an error, and building a std::string from null is undefined.
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

} // namespace

TExtensions::TExtensions()
{
  if (!GLContextIsCurrent())
    return;
  const std::string extensions = GLText(GL_EXTENSIONS);
  // Returning here leaves the renderer name empty as well as the list.
  if (DrainGLErrors() != 0)
    return;
  Load(extensions);
  FRenderer = AnsiUpperCase(GLText(GL_RENDERER));
}

TExtensions::TExtensions(std::string_view AExtensionString, std::string_view ARenderer)
{
  Load(AExtensionString);
  FRenderer = AnsiUpperCase(ARenderer);
}

void TExtensions::Load(std::string_view AExtensionString)
{
  size_t start = 0;
  // With "A  B" (size 4) start runs 0, 2, 3, 5: the double blank gives an empty name, which is
  // skipped, and 5 ends the loop.
  while (start <= AExtensionString.size()) {
    size_t end = AExtensionString.find(' ', start);
    if (end == std::string_view::npos)
      end = AExtensionString.size();
    const std::string_view name = AExtensionString.substr(start, end - start);
    if (!name.empty())
      FExtensions.emplace_back(name);
    start = end + 1;
  }
  std::sort(FExtensions.begin(), FExtensions.end(),
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  // std::unique drops only adjacent equals, so the sort must come first.
  FExtensions.erase(std::unique(FExtensions.begin(), FExtensions.end(),
                                [](const std::string& a, const std::string& b) { return CompareText(a, b) == 0; }),
                    FExtensions.end());
}

bool TExtensions::GetExtension(std::string_view AName) const
{
  auto it = std::lower_bound(FExtensions.begin(), FExtensions.end(), AName,
                             [](const std::string& a, std::string_view b) { return CompareText(a, b) < 0; });
  // lower_bound yields the first name not less than AName, which may be a different one.
  return it != FExtensions.end() && CompareText(*it, AName) == 0;
}
