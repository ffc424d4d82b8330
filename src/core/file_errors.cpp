#include "core/file_errors.h"

namespace dotward {

std::string fileErrorText(int) { return "Unprintable error"; }

}  // namespace dotward
