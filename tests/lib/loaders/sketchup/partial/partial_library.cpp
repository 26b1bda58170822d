// A SketchUp library that exports its start and end only: what a build lacking the entry points the
// importer calls looks like to the binding.
#include "lib/loaders/sketchup/Quelmar.SKP.Lib.Functions.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

QV_EXPORT TSUResult SUInitialize()
{
  return TSUResult::SU_ERROR_NONE;
}

QV_EXPORT TSUResult SUTerminate()
{
  return TSUResult::SU_ERROR_NONE;
}

QV_EXPORT void SUGetAPIVersion(size_t* major, size_t* minor)
{
  *major = 0;
  *minor = 1;
}
