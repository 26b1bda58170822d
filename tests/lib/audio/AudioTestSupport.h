#pragma once
// Sound files for the audio suites, written by libsndfile into a folder, and the environment the
// engine's log goes to.
#include <cstdlib>
#include <string>
#include <vector>

#include <sndfile.h>

namespace qvaudiotest {

// A sine tone of the given length; false when libsndfile cannot write that format.
inline bool WriteTone(const std::string& path, int format, int rate, int channels, double seconds,
                      const char* title = nullptr)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    return false;
  if (title != nullptr)
    sf_set_string(file, SF_STR_TITLE, title);
  const auto frames = static_cast<sf_count_t>(seconds * rate);
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (sf_count_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<std::size_t>(i * channels + c)] = 0.25f * float(((i / 50) % 2) * 2 - 1);
  const bool written = sf_writef_float(file, samples.data(), frames) == frames;
  sf_close(file);
  return written;
}

inline std::vector<char> ReadBytes(const std::string& path)
{
  std::vector<char> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

// Points the engine's log (the user's state folder) somewhere else for the object's lifetime.
class TStateFolder {
public:
  explicit TStateFolder(const std::string& folder)
  {
    if (const char* old = std::getenv("XDG_STATE_HOME")) {
      FHad = true;
      FOld = old;
    }
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }
  ~TStateFolder()
  {
    if (FHad)
      setenv("XDG_STATE_HOME", FOld.c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
  }
  TStateFolder(const TStateFolder&) = delete;
  TStateFolder& operator=(const TStateFolder&) = delete;

private:
  bool FHad = false;
  std::string FOld;
};

} // namespace qvaudiotest
