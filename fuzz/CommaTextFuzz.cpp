// Fuzzes the comma-text splitter and checks properties every split must have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profiles/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = ParseCommaText(text);

  size_t total = 0;
  for (const auto& e : entries) total += e.size();
  if (total > size) std::abort();  // entries only ever drop characters

  // Quoting every entry and joining with commas must give the same entries back.
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += ',';
    joined += '"';
    for (char c : entries[i]) {
      if (c == '"') joined += '"';
      joined += c;
    }
    joined += '"';
  }
  if (ParseCommaText(joined) != entries) std::abort();
  return 0;
}
