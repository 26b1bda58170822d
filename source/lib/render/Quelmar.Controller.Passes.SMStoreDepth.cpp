#include "lib/render/Quelmar.Controller.Passes.SMStoreDepth.h"
