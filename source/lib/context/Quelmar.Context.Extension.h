#pragma once
// The extensions the OpenGL driver advertises, read once from the shared context.
#include <string>
#include <string_view>
#include <vector>

class TExtensions {
public:
  // Reads GL_EXTENSIONS and GL_RENDERER of the current context. When reading the extensions leaves
  // a GL error (a context without the extension string), the list stays empty.
  TExtensions();
  // The list of an extension string as the driver writes it (names separated by blanks).
  explicit TExtensions(std::string_view AExtensionString, std::string_view ARenderer = {});

  // Whether the driver advertises the extension; case is ignored.
  bool GetExtension(std::string_view AName) const;
  // The names, sorted without regard to case, each once.
  const std::vector<std::string>& Extensions() const { return FExtensions; }
  // GL_RENDERER in upper case.
  const std::string& Renderer() const { return FRenderer; }

private:
  void Load(std::string_view AExtensionString);

  std::vector<std::string> FExtensions;
  std::string FRenderer;
};
