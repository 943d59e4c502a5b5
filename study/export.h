#pragma once
// The file names of Markdown exports.
#include <cstdint>
#include <string>
#include <string_view>

namespace vardel::exports {

struct ExportName {
  std::string stem;
  std::string extension;
};

// The proposed name made safe for the file system: control characters and / \ : * ? " < > |
// become one blank each, white space is trimmed, the last dot splits off the extension ("md"
// when there is none), and an empty stem becomes "Vardel".
ExportName export_name(std::string_view proposed);

// The n-th candidate file name: "stem.ext" for n = 1, then "stem (n).ext".
std::string candidate_file_name(const ExportName& name, uint64_t n);

}  // namespace vardel::exports
