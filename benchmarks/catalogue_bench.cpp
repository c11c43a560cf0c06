// Loads the catalogue of a program folder N times, each time into a fresh selection-service
// loader as at start-up, and prints the median and the fastest load in milliseconds with the
// number of categories and profiles.
//   catalogue_bench <program folder> [loads]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "profiles/PfDataService.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program folder> [loads]\n", argv[0]);
    return 2;
  }
  const int loads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  std::vector<double> ms;
  size_t categories = 0, profiles = 0;
  for (int i = 0; i < loads; ++i) {
    TPfDataService service(argv[1]);
    const auto t0 = std::chrono::steady_clock::now();
    try {
      service.LoadCatalogue("Profile/", "general.xml");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    categories = service.General().Categories.size();
    profiles = 0;
    for (const auto& c : service.General().Categories) profiles += c.Category->Profiles.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%zu categories, %zu profiles: median %.3f ms, fastest %.3f ms over %d loads\n", categories, profiles,
              ms[ms.size() / 2], ms.front(), loads);
  return 0;
}
