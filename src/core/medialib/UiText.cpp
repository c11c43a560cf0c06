/*
 * Holds the interface language and an optional translator in atomics, and fills numbered
 * placeholders into texts after translation.
 */
#include "medialib/UiText.h"

#include <atomic>
#include <vector>

namespace {

std::atomic<TUiLanguage> gLanguage{TUiLanguage::Chinese};
std::atomic<TUiTranslator> gTranslator{nullptr};

}  // namespace

void SetUiLanguage(TUiLanguage language) { gLanguage.store(language); }
TUiLanguage UiLanguage() { return gLanguage.load(); }

void SetUiTranslator(TUiTranslator translator) { gTranslator.store(translator); }

std::string UiTranslate(const char* context, const char* text) {
  // Loaded once, so the pointer tested is the one called even if another thread changes it.
  const TUiTranslator translator = gTranslator.load();
  return translator ? translator(context, text) : std::string(text);
}

std::string UiTranslated(const char* context, const char* text, std::initializer_list<std::string> args) {
  return UiFormat(UiTranslate(context, text), args);
}

std::string UiFormat(const std::string& format, std::initializer_list<std::string> args) {
  const std::vector<std::string> values(args);
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // Only one digit is read, so "%12" is argument 1 followed by "2". Output is not scanned again:
    // "%1-%2" with "a%2" and "b" gives "a%2-b".
    if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(format[i + 1] - '1');
      if (n < values.size()) {
        out += values[n];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
