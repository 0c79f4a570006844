// Stand-ins for drivers that are not built yet; each goes when its driver lands.
#include <cstdio>

#include "app/Drivers.h"

void SendImage(const char*, const char*, const char*) { fprintf(stderr, "SendImage is not built yet\n"); }

int EchoServer() {
  fprintf(stderr, "EchoServer is not built yet\n");
  return 0;
}

int StoreServer() {
  fprintf(stderr, "StoreServer is not built yet\n");
  return 0;
}

int StoreEchoListener() {
  fprintf(stderr, "StoreEchoListener is not built yet\n");
  return 0;
}

int StoreEchoServer() {
  fprintf(stderr, "StoreEchoServer is not built yet\n");
  return 0;
}
