#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Recipe files and remote file names are Windows-1252 bytes; inside, the program speaks
// UTF-8. These functions are the only place where one turns into the other.
namespace quendelin::Cp1252 {

// Every byte has a character, so decoding never fails. The five bytes that Windows-1252
// leaves undefined (81, 8D, 8F, 90, 9D) become the C1 control characters of the same
// number, so that any byte string survives the round trip through UTF-8.
std::string toUtf8(std::string_view cp1252);

// No result when the text holds a character that Windows-1252 cannot hold, or malformed
// UTF-8: a text is never changed on its way out.
std::optional<std::string> fromUtf8(std::string_view utf8);

// The characters of the text that fromUtf8() cannot take, each once, in order of first
// appearance; a malformed byte shows as U+FFFD. Empty when the whole text can be written.
std::vector<std::string> unrepresentable(std::string_view utf8);

} // namespace quendelin::Cp1252
