#pragma once
// What the plain-GL peers of the GL benchmarks share: they draw the same pictures as the framework
// with nothing of it between them and the driver, so their shaders are compiled straight from the
// generated GLSL text.
#include <cstdint>
#include <vector>

#include <epoxy/gl.h>

namespace bench {

// A shader of that kind compiled from GLSL text (its status is the link's to report).
inline GLuint CompileShader(GLenum AKind, const std::vector<uint8_t>& ACode)
{
  const GLchar* text = reinterpret_cast<const GLchar*>(ACode.data());
  const GLint length = GLint(ACode.size());
  const GLuint shader = glCreateShader(AKind);
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  return shader;
}

} // namespace bench
