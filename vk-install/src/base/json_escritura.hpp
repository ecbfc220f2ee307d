// The JSON text of the small files the program writes (the install record, "install.json"):
// every member and array item on its own line, two blanks of indentation per level, one
// blank after each colon, {} and [] for empty containers, no line break after the final
// character. Strings use standard JSON escaping and keep non-ASCII characters as UTF-8;
// ill-formed UTF-8 is written as U+FFFD. Never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vk {

// Object members sorted by name, byte-wise, at every level (nlohmann::json keeps them so).
std::string json_indentado(const nlohmann::json& valor);

// Object members in the order in which they were inserted.
std::string json_indentado(const nlohmann::ordered_json& valor);

}  // namespace vk
