// The answer parser on arbitrary answers: the first byte chooses up to three field kinds.
// An accepted answer has one value per field, a refused one none.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using dotward::FieldKind;
  std::vector<FieldKind> kinds;
  const int count = 1 + data[0] % 3;
  for (int i = 0; i < count; ++i) {
    const int k = (data[0] >> (2 + 2 * i)) % 3;
    kinds.push_back(k == 0   ? FieldKind::textField
                    : k == 1 ? FieldKind::singleField
                             : FieldKind::integerField);
  }
  std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = dotward::parseAnswer(answer, kinds);
  if (parsed.status == dotward::AnswerStatus::accepted) {
    if (parsed.values.size() != kinds.size()) std::abort();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == FieldKind::textField && parsed.values[i].text.size() > answer.size())
        std::abort();
    }
  } else if (!parsed.values.empty()) {
    std::abort();
  }
  return 0;
}
