#pragma once
// Counts the GL calls a benchmark program makes, by entry point: InstallGLCallCounter swaps each
// entry point listed below in libepoxy's dispatch table for one that counts and then calls the
// driver's (taken from eglGetProcAddress). The list is every entry point the framework calls.
// A benchmark resets the counts, runs a frame and reads them: what a frame asks of the driver,
// call by call, beside what a plain GL program asks for the same picture.
#include <EGL/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

#define QV_COUNTED_GL_CALLS(X)                                                                                     \
  X(glActiveStencilFaceEXT) X(glActiveTexture) X(glAttachShader) X(glBindAttribLocation) X(glBindBuffer)          \
  X(glBindBufferBase) X(glBindFramebuffer) X(glBindFramebufferEXT) X(glBindRenderbufferEXT) X(glBindTexture)      \
  X(glBindVertexArray) X(glBlendEquationSeparate) X(glBlendEquationSeparatei) X(glBlendFuncSeparate)              \
  X(glBlendFuncSeparatei) X(glBufferData) X(glBufferSubData) X(glCheckFramebufferStatusEXT) X(glClear)            \
  X(glClearBufferfv) X(glClearBufferiv) X(glClearColor) X(glClearDepthf) X(glClearNamedBufferData)               \
  X(glClearStencil) X(glColorMask) X(glCompileShader) X(glCreateProgram) X(glCreateShader) X(glCullFace)          \
  X(glDeleteBuffers) X(glDeleteFramebuffers) X(glDeleteProgram) X(glDeleteRenderbuffers) X(glDeleteShader)       \
  X(glDeleteTextures) X(glDepthFunc) X(glDepthMask) X(glDisable) X(glDisableVertexAttribArray) X(glDisablei)      \
  X(glDrawArrays) X(glDrawBuffers) X(glDrawElements) X(glDrawElementsInstanced) X(glEnable)                       \
  X(glEnableVertexAttribArray) X(glEnablei) X(glFinish) X(glFlush) X(glFramebufferRenderbufferEXT)                \
  X(glFramebufferTexture2DEXT) X(glFrontFace) X(glGenBuffers) X(glGenFramebuffersEXT) X(glGenRenderbuffersEXT)    \
  X(glGenTextures) X(glGenerateMipmap) X(glGetActiveUniform) X(glGetActiveUniformBlockiv) X(glGetBooleanv)       \
  X(glGetError) X(glGetIntegerv) X(glGetProgramInfoLog) X(glGetProgramiv) X(glGetShaderInfoLog) X(glGetShaderiv) \
  X(glGetString) X(glGetUniformBlockIndex) X(glGetUniformLocation) X(glInvalidateBufferData) X(glIsFramebuffer)  \
  X(glIsProgram) X(glLineWidth) X(glLinkProgram) X(glMapBuffer) X(glMemoryBarrier) X(glPixelStorei)               \
  X(glPointParameterf) X(glPointParameteri) X(glPolygonOffset) X(glPopClientAttrib) X(glPushClientAttrib)         \
  X(glPushClientAttribDefaultEXT) X(glReadPixels) X(glRenderbufferStorageEXT)                                    \
  X(glRenderbufferStorageMultisampleEXT) X(glShaderSource) X(glStencilFunc) X(glStencilMask) X(glStencilOp)       \
  X(glTexEnvf) X(glTexEnvi) X(glTexImage2D) X(glTexImage3D) X(glTexParameterfv) X(glTexParameteri)                \
  X(glTexSubImage2D) X(glTexSubImage3D) X(glUniform1f) X(glUniform1i) X(glUniform1iv) X(glUniform2f)             \
  X(glUniform3f) X(glUniform4f) X(glUniform4fv) X(glUniformBlockBinding) X(glUniformMatrix4fv) X(glUnmapBuffer)  \
  X(glUseProgram) X(glVertexAttrib4fv) X(glVertexAttribDivisor) X(glVertexAttribPointer) X(glViewport)

enum class TGLCall : int {
#define QV_GL_CALL_ENUM(AName) AName,
  QV_COUNTED_GL_CALLS(QV_GL_CALL_ENUM)
#undef QV_GL_CALL_ENUM
      Count
};

inline constexpr std::array<const char*, size_t(TGLCall::Count)> GLCallNames = {
#define QV_GL_CALL_NAME(AName) #AName,
    QV_COUNTED_GL_CALLS(QV_GL_CALL_NAME)
#undef QV_GL_CALL_NAME
};

using TGLCallCounts = std::array<uint64_t, size_t(TGLCall::Count)>;

inline TGLCallCounts& GLCallCounts()
{
  static TGLCallCounts counts{};
  return counts;
}

template <int AIndex, typename R, typename... A>
struct TCountedGLCall {
  static inline R (*Driver)(A...) = nullptr;
  static R Call(A... AArgs)
  {
    ++GLCallCounts()[size_t(AIndex)];
    return Driver(AArgs...);
  }
};

template <int AIndex, typename R, typename... A>
void CountGLCall(R (*&ASlot)(A...), const char* AName)
{
  using TCounted = TCountedGLCall<AIndex, R, A...>;
  if (ASlot == &TCounted::Call)
    return;
  TCounted::Driver = reinterpret_cast<R (*)(A...)>(eglGetProcAddress(AName));
  if (TCounted::Driver != nullptr)
    ASlot = &TCounted::Call;
}

// With a GL context current (the entry points of another API would not be the ones called).
inline void InstallGLCallCounter()
{
  // The names are libepoxy's macros for its dispatch variables.
#define QV_GL_CALL_INSTALL(AName) CountGLCall<int(TGLCall::AName)>(AName, #AName);
  QV_COUNTED_GL_CALLS(QV_GL_CALL_INSTALL)
#undef QV_GL_CALL_INSTALL
}

inline uint64_t TotalGLCalls(const TGLCallCounts& ACounts)
{
  uint64_t total = 0;
  for (uint64_t n : ACounts)
    total += n;
  return total;
}

// "name count, name count, ..." per frame, for the calls made at least once, most made first.
inline std::string DescribeGLCalls(const TGLCallCounts& ACounts, double AFrames)
{
  std::array<size_t, size_t(TGLCall::Count)> order;
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&ACounts](size_t A, size_t B) { return ACounts[A] > ACounts[B]; });
  std::string text;
  for (size_t i : order) {
    if (ACounts[i] == 0)
      break;
    char count[32];
    std::snprintf(count, sizeof count, " %g", double(ACounts[i]) / AFrames);
    text += (text.empty() ? "" : ", ") + std::string(GLCallNames[i]) + count;
  }
  return text;
}

} // namespace bench
