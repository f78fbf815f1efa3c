#pragma once
// Statements assembled at compile time from the numbers that other headers fix, so a number
// stands in one place and the statement text still is a constant.
#include <cstddef>
#include <string_view>

namespace vandrel::db::sql_text {

// A statement assembled at compile time; one that outgrows the buffer does not compile.
struct Text {
  char chars[160]{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {chars, size}; }
};

consteval void append(Text& t, std::string_view part) {
  for (char c : part) t.chars[t.size++] = c;
}
consteval void append(Text& t, int number) {
  char digits[12]{};
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (n > 0) t.chars[t.size++] = digits[--n];
}
template <class... Parts>
consteval Text join(Parts... parts) {
  Text t;
  (append(t, parts), ...);
  return t;
}

}  // namespace vandrel::db::sql_text
