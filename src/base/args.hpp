#pragma once
// The program's command-line arguments after the program name.

#include <string>
#include <vector>

namespace tarn {

using Args = std::vector<std::string>;

}  // namespace tarn
