// Stand-ins for drivers that are not built yet; each goes when its driver lands.
#include <cstdio>

#include "app/Drivers.h"

int ViewFile(const char*) {
  fprintf(stderr, "ViewFile is not built yet\n");
  return 0;
}
