// The desktop program's entry point. The desktop layer and the App service
// are composed here as they land.
#include <cstdio>

int main() {
  std::puts("tromvale: the desktop layer is not built yet");
  return 0;
}
