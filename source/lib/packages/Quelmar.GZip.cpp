#include "lib/packages/Quelmar.GZip.h"

void DeleteZipEntry(TZipFile& zip, const std::string& name) { zip.Delete(name); }
