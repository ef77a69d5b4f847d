// The setup file: header check, writer and reader.
// Placeholder body until the setup-file work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

unsigned char ZoPrtObj::verifyQuickSetupFile(FILE*) { return 2; }
