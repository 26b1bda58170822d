// Every combination of defines the materials and the render passes set generates a vertex and a
// fragment shader that compile and link on the shared context, and that glslangValidator (an
// independent front end) accepts as one linked program. A failure names the define set.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "ShaderVariants.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "lib/materials/Quelmar.Material.Default.GLSL.h"
#include "platform/SysUtils.h"

namespace {

using gltest::GLTest;

// The GL compiler's or linker's log, or "" when the pair compiles and links.
std::string CompileAndLink(const std::string& AVertex, const std::string& AFragment)
{
  std::string failure;
  const auto compile = [&](GLenum AType, const std::string& AText) {
    const GLuint shader = glCreateShader(AType);
    const GLchar* code = AText.c_str();
    const GLint length = GLint(AText.size());
    glShaderSource(shader, 1, &code, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_FALSE) {
      char log[4096] = {};
      glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      failure += (AType == GL_VERTEX_SHADER ? "vertex shader: " : "fragment shader: ") + std::string(log);
    }
    return shader;
  };
  const GLuint vs = compile(GL_VERTEX_SHADER, AVertex);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, AFragment);
  if (failure.empty()) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    for (size_t location = 0; location < ShaderAttributeNames.size(); ++location)
      glBindAttribLocation(program, GLuint(location), ShaderAttributeNames[location]);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_FALSE) {
      char log[4096] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      failure = "link: " + std::string(log);
    }
    glDeleteProgram(program);
  }
  glDeleteShader(vs);
  glDeleteShader(fs);
  return failure;
}

// Runs glslangValidator once over all the files (one process: its start-up costs more than a
// shader) and returns its complaints by file name; every file it names an error for is listed.
std::map<std::string, std::string> Validate(const std::vector<std::string>& AFiles, std::string& AFailure)
{
  std::string command = "glslangValidator";
  for (const std::string& file : AFiles)
    command += " '" + file + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    AFailure = "glslangValidator could not be started";
    return {};
  }
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = pclose(pipe);
  // The output names each file on a line of its own, followed by what it found there.
  std::map<std::string, std::string> complaints;
  std::string current;
  size_t start = 0;
  for (size_t end; start < output.size(); start = end + 1) {
    end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    const std::string line = output.substr(start, end - start);
    if (std::find(AFiles.begin(), AFiles.end(), line) != AFiles.end())
      current = line;
    else if (!line.empty())
      complaints[current] += line + "\n";
  }
  if (status != 0 && complaints.empty())
    AFailure = "glslangValidator failed (status " + std::to_string(status) + "):\n" + output;
  return complaints;
}

TEST_F(GLTest, EveryMaterialDefineSetGivesShadersThatCompileAndLink)
{
  const std::vector<shadervariants::TDefineSet> sets = shadervariants::MaterialDefineSets();
  ASSERT_GE(sets.size(), 100u);
  const qvtest::TempDir dir;
  std::vector<std::string> files;
  std::map<std::string, std::string> nameOfFile;
  for (size_t i = 0; i < sets.size(); ++i) {
    const std::string name = shadervariants::Describe(sets[i]);
    const shadervariants::TShaderPair pair = shadervariants::Generate(sets[i]);
    EXPECT_EQ(CompileAndLink(pair.Vertex, pair.Fragment), "") << name;
    for (const auto& [extension, text] : {std::pair{".vert", &pair.Vertex}, std::pair{".frag", &pair.Fragment}}) {
      files.push_back(dir.file("variant" + std::to_string(i) + extension));
      std::ofstream(files.back(), std::ios::binary) << *text;
      nameOfFile[files.back()] = name;
    }
  }
  std::string failure;
  const std::map<std::string, std::string> complaints = Validate(files, failure);
  EXPECT_EQ(failure, "");
  for (const auto& [file, complaint] : complaints)
    ADD_FAILURE() << "glslangValidator on " << ExtractFileName(file) << " of " << nameOfFile[file] << ":\n"
                  << complaint;
}

} // namespace
